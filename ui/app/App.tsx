import { NoticeScreen } from '../signin/NoticeScreen';
import { SignInScreen } from '../signin/SignInScreen';
import { SigningOutScreen } from '../signin/SigningOutScreen';
import { useAppState } from './hooks';
import type { Phase } from './state';
import { FirstStartScreen } from './screens/FirstStartScreen';
import { SetupScreen } from './screens/SetupScreen';
import { Shell } from './screens/Shell';
import { SplashScreen } from './screens/SplashScreen';
import { ToastHost } from './ui';

/** One full-window screen per phase. */
export function App() {
  const phase = useAppState((s) => s.phase);
  return (
    <>
      <PhaseScreen phase={phase} />
      <ToastHost />
    </>
  );
}

function PhaseScreen({ phase }: { phase: Phase }) {
  switch (phase) {
    case 'first_start':
      return <FirstStartScreen />;
    case 'setup':
      return <SetupScreen />;
    case 'signin':
    case 'mfa':
      return <SignInScreen />;
    case 'notice':
      return <NoticeScreen />;
    case 'app':
      return <Shell />;
    case 'signing_out':
      return <SigningOutScreen />;
    default:
      return <SplashScreen />;
  }
}
