// The window: one full-window screen per phase, and in the signed-in shell
// the screen of the current route. This is where the features' screens are
// put together, so no feature folder needs to know another. The screens of
// the first start and of signing in come with the window; the set-up wizard,
// the routes' screens and the preview panel load when they are first shown.

import { useAppState } from '../app/hooks';
import { FirstStartScreen } from '../app/screens/FirstStartScreen';
import { Shell } from '../app/screens/Shell';
import { SplashScreen } from '../app/screens/SplashScreen';
import { ToastHost } from '../app/screens/ToastHost';
import type { Phase } from '../app/state';
import { NoticeScreen } from '../signin/NoticeScreen';
import { SignInScreen } from '../signin/SignInScreen';
import { SigningOutScreen } from '../signin/SigningOutScreen';
import { lazyPart } from './lazy_part';
import { RouteScreen } from './route_screens';

const SetupScreen = lazyPart(() => import('../setup/SetupScreen').then((m) => m.SetupScreen), {
  label: 'The set-up wizard',
  placement: 'window',
});

const PreviewDock = lazyPart(() => import('../preview/PreviewDock').then((m) => m.PreviewDock), {
  label: 'The preview',
  placement: 'panel',
});

/** The preview panel, loaded when the first file is previewed. */
function PreviewPanel() {
  const open = useAppState((s) => s.preview !== null);
  return open ? <PreviewDock /> : null;
}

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
        <Shell preview={<PreviewPanel />}>
          <CurrentRouteScreen />
        </Shell>
      );
    case 'signing_out':
      return <SigningOutScreen />;
    default:
      return <SplashScreen />;
  }
}
