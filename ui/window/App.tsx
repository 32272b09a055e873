// The window: one full-window screen per phase, and in the signed-in shell
// the screen of the current route. This is where the features' screens are
// put together, so no feature folder needs to know another.

import { useAppState } from '../app/hooks';
import { FirstStartScreen } from '../app/screens/FirstStartScreen';
import { Shell } from '../app/screens/Shell';
import { SplashScreen } from '../app/screens/SplashScreen';
import { ToastHost } from '../app/screens/ToastHost';
import type { Phase } from '../app/state';
import { PreviewDock } from '../preview/PreviewDock';
import { SetupScreen } from '../setup/SetupScreen';
import { NoticeScreen } from '../signin/NoticeScreen';
import { SignInScreen } from '../signin/SignInScreen';
import { SigningOutScreen } from '../signin/SigningOutScreen';
import { RouteScreen } from './route_screens';

export function App() {
  const phase = useAppState((s) => s.phase);
  return (
    <>
      <PhaseScreen phase={phase} />
      <ToastHost />
    </>
  );
}

function CurrentRouteScreen() {
  const route = useAppState((s) => s.route);
  return <RouteScreen route={route} />;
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
      return (
        <Shell preview={<PreviewDock />}>
          <CurrentRouteScreen />
        </Shell>
      );
    case 'signing_out':
      return <SigningOutScreen />;
    default:
      return <SplashScreen />;
  }
}
