// The app's parts joined to the real host and server: the start sequence,
// branding refresh, and what the window sets up when it opens.

import { host } from '../bridge/commands';
import {
  applyBranding,
  loadBranding,
  saveCachedBranding,
  type Branding,
  type BrandingAnswer,
} from '../server/branding';
import { server } from '../server/connection';
import { applyPreferences } from '../server/preferences';
import { builtInLogoBase64Url } from './logo';
import { sessionFlows } from './session_flows';
import { connect, refreshBranding, runStart } from './start';
import { appStore } from './state';
import { shellTimers } from './timers';
import { autoInstallApprovedVersion } from './updates';
import { installWindowGuards } from './window_guards';

/** The channel this build takes updates through. */
export const BUILD_CHANNEL = 'mac';

function localStorageOrNull(): Storage | null {
  try {
    return localStorage;
  } catch {
    return null;
  }
}

/** Sets the window and document title; the window shell follows the document's title. */
export function setTitle(title: string): void {
  document.title = title;
}

export function applyBrandingToWindow(branding: Branding, logoUnavailable: boolean): Promise<void> {
  return applyBranding(branding, logoUnavailable, {
    setTitle,
    setWindowIcon: host.setWindowIcon,
    syncShortcuts: host.syncShortcuts,
    builtInLogo: builtInLogoBase64Url,
  });
}

/** Refreshes the branding of the current connection. */
export function refreshCurrentBranding(): Promise<BrandingAnswer | null> {
  return refreshBranding({
    store: appStore,
    load: (previous) => loadBranding(server, previous),
    save: (branding) => saveCachedBranding(localStorageOrNull(), branding),
    apply: applyBrandingToWindow,
  });
}

function autoInstall(approvedVersion: string | null): Promise<boolean> {
  return autoInstallApprovedVersion({
    buildChannel: BUILD_CHANNEL,
    approvedVersion,
    appInfo: host.appInfo,
    updateCheck: host.updateCheck,
    updateInstall: host.updateInstall,
    onInstalling: (version) => appStore.set({ updatingTo: version, phase: 'splash' }),
  });
}

/** Connects to a server with the app's real parts. */
export function connectTo(connection: { backendUrl: string; publishableKey: string }, restore: boolean): Promise<void> {
  const flows = sessionFlows();
  return connect(connection, restore, {
    store: appStore,
    timers: shellTimers,
    useConnection: (c) => server.use(c),
    refreshBranding: refreshCurrentBranding,
    autoInstall,
    restoreSession: flows.restoreSession,
    continueAfterSignIn: flows.continueAfterSignIn,
  });
}

/** Forgets the server connection and stops the shell's timers. */
export function dropConnection(): void {
  shellTimers.clear();
  server.drop();
}

/** What the window does once when the interface loads. */
export function startApp(): void {
  installWindowGuards(window);
  applyPreferences(appStore.get().preferences, document.documentElement);
  setTitle(appStore.get().branding.appDisplayName);
  appStore.subscribe((state, previous) => {
    if (state.phase === previous.phase) return;
    if (state.phase === 'app' || state.phase === 'signing_out') shellTimers.restart();
  });
  void runStart({
    store: appStore,
    connectionLoad: host.connectionLoad,
    provisionStateLoad: host.provisionStateLoad,
    connectionCodeFile: host.connectionCodeFile,
    connect: connectTo,
    registerPc: sessionFlows().registerPc,
    dropConnection,
  });
}
