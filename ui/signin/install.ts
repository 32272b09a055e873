// The sign-in flows joined to the real host, server client and window.

import { host } from '../bridge/commands';
import { refreshCurrentBranding, dropConnection } from '../app/runtime';
import { provideSessionFlows } from '../app/session_flows';
import { appStore } from '../app/state';
import { shellTimers } from '../app/timers';
import { server } from '../server/connection';
import { createSessionFlows, type SignInSession } from './flows';
import { supabaseLiveChannels } from './live_channels';

/** Makes the sign-in flows the app's; call once before the app starts. */
export function installSessionFlows(): SignInSession {
  const flows = createSessionFlows({
    store: appStore,
    host,
    server,
    timers: shellTimers,
    live: supabaseLiveChannels(server),
    dropConnection,
    onBrandingChanged: () => void refreshCurrentBranding(),
    activity: typeof window === 'undefined' ? null : window,
  });
  provideSessionFlows(flows);
  return flows;
}
