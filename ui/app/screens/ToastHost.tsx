import { ToastList } from '../../design';
import { useAppState } from '../hooks';
import { dismissToast } from '../toasts';

/** The toasts of the application state, in a corner of the window. */
export function ToastHost() {
  const toasts = useAppState((s) => s.toasts);
  return <ToastList toasts={toasts} onDismiss={(id) => dismissToast(id)} />;
}
