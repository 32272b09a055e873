// The wizard joined to the real host, the window's server connection and the
// sign-in flows.

import { host, type Connection } from '../bridge/commands';
import { refreshCurrentBranding } from '../app/runtime';
import { sessionFlows } from '../app/session_flows';
import { BRANDING_TIMER, START_WAIT_MS } from '../app/start';
import { appStore, resetApp } from '../app/state';
import { shellTimers } from '../app/timers';
import { nullAfterTimeout } from '../app/deadline';
import { BRANDING_REFRESH_INTERVAL_MS } from '../server/branding';
import { server } from '../server/connection';
import { SetupWizard, type WizardHost } from './controller';

export const wizardHost: WizardHost = {
  deviceInfo: host.deviceInfo,
  appInfo: host.appInfo,
  deviceSign: host.deviceSign,
  provisionStateLoad: host.provisionStateLoad,
  // Creates the set-up record when page 1 is passed; an existing record is answered unchanged.
  provisionStart: host.provisionStart,
  provisionMarkStep: host.provisionMarkStep,
  provisionSetupSecret: host.provisionSetupSecret,
  provisionForgetSupabaseAccess: host.provisionForgetSupabaseAccess,
  provisionClear: host.provisionClear,
  provisionOauthBegin: host.provisionOauthBegin,
  provisionOauthCancel: host.provisionOauthCancel,
  provisionUseAccessToken: host.provisionUseAccessToken,
  provisionListProjects: host.provisionListProjects,
  provisionRun: host.provisionRun,
  connectionSave: host.connectionSave,
  openGuide: host.openGuide,
  openProviderSite: host.openProviderSite,
};

/** Leaves the wizard connected to the finished server, with its branding, into the app or the sign-in screen. */
async function finishConnected(connection: Connection, signedIn: boolean): Promise<void> {
  server.use(connection);
  shellTimers.define(BRANDING_TIMER, () => {
    const id = setInterval(() => void refreshCurrentBranding(), BRANDING_REFRESH_INTERVAL_MS);
    return () => clearInterval(id);
  });
  await nullAfterTimeout(refreshCurrentBranding, START_WAIT_MS);
  const continueAfterSetup = sessionFlows().continueAfterSetup;
  if (signedIn && continueAfterSetup) {
    appStore.set({ setup: null });
    await continueAfterSetup();
    return;
  }
  resetApp({ phase: 'signin', setup: null });
}

export function createSetupWizard(): SetupWizard {
  const flows = sessionFlows();
  return new SetupWizard({
    host: wizardHost,
    server,
    app: appStore,
    signIn: flows.signIn,
    finishConnected,
    leave: () => {
      server.drop();
      appStore.set({ phase: 'first_start', firstStartTab: 'setup', firstStartMessage: null, setup: null });
    },
  });
}
