// The design system lives in ui/design; screens that still import it from
// here get the same components.
export * from '../../design';
export { ToastHost } from '../screens/ToastHost';
export { showToast, dismissToast } from '../toasts';
