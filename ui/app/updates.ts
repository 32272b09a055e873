// Updates as the interface decides them: version comparison, the install
// channel, whether to ask the host for an update, and the automatic install
// of the version the company has approved. Pure functions; the host calls are
// passed in.

import { RUNNING_VERSION, parseVersion } from '../server/version';
import { nullAfterTimeout } from './deadline';

export { RUNNING_VERSION, parseVersion } from '../server/version';

/** How long the check made during an automatic install may take. */
export const AUTO_INSTALL_CHECK_TIMEOUT_MS = 15_000;

export type InstallChannel = 'store' | 'mac' | 'website' | 'msi';

export interface UpdateOffer {
  version: string;
}

/**
 * True when `a` is a newer version than `b`. Both must be version texts;
 * the three numbers decide and suffixes are ignored.
 */
export function isNewerVersion(a: string, b: string): boolean {
  const left = parseVersion(a);
  const right = parseVersion(b);
  if (!left || !right) return false;
  for (let i = 0; i < 3; i++) {
    if (left[i]! !== right[i]!) return left[i]! > right[i]!;
  }
  return false;
}

/**
 * The channel through which this installation gets new versions.
 * `installKind` is null when `app_info` failed.
 */
export function installChannel(buildChannel: string, installKind: string | null): InstallChannel {
  if (buildChannel === 'store') return 'store';
  if (installKind === 'mac_app') return 'mac';
  if (installKind === 'per_user_nsis') return 'website';
  return 'msi';
}

/** Store and Mac installations are updated outside the application. */
export function asksHostForUpdates(channel: InstallChannel): boolean {
  return channel !== 'store' && channel !== 'mac';
}

/** The host's answer as an offer; anything without a version text is no offer. */
export function toUpdateOffer(answer: unknown): UpdateOffer | null {
  if (typeof answer !== 'object' || answer === null) return null;
  const version = (answer as { version?: unknown }).version;
  return typeof version === 'string' ? { version } : null;
}

/** Asks the host for an update when the channel allows it. */
export async function checkForUpdate(
  channel: InstallChannel,
  updateCheck: () => Promise<unknown>,
): Promise<UpdateOffer | null> {
  if (!asksHostForUpdates(channel)) return null;
  return toUpdateOffer(await updateCheck());
}

export interface AutoInstallContext {
  /** The channel this interface was built for. */
  buildChannel: string;
  /** The version approved on the company server, or null. */
  approvedVersion: string | null;
  runningVersion?: string;
  appInfo: () => Promise<{ installKind: string }>;
  updateCheck: () => Promise<unknown>;
  updateInstall: (version: string) => Promise<unknown>;
  /** Told the version just before it is installed. */
  onInstalling: (version: string) => void;
  checkTimeoutMs?: number;
}

/**
 * Installs the approved version when this is a website installation that is
 * offered exactly that version. True when an install was started and
 * succeeded; false otherwise, never a rejection.
 */
export async function autoInstallApprovedVersion(ctx: AutoInstallContext): Promise<boolean> {
  if (ctx.buildChannel !== 'website') return false;
  const approved = ctx.approvedVersion;
  if (approved === null || !isNewerVersion(approved, ctx.runningVersion ?? RUNNING_VERSION)) return false;

  let installKind: string;
  try {
    installKind = (await ctx.appInfo()).installKind;
  } catch {
    return false;
  }
  if (installKind !== 'per_user_nsis') return false;

  const offer = toUpdateOffer(
    await nullAfterTimeout(() => ctx.updateCheck(), ctx.checkTimeoutMs ?? AUTO_INSTALL_CHECK_TIMEOUT_MS),
  );
  if (offer === null || offer.version !== approved) return false;

  try {
    ctx.onInstalling(approved);
    await ctx.updateInstall(approved);
    return true;
  } catch {
    return false;
  }
}

/**
 * Whether an Administrator may approve the running version: it is newer than
 * the approved one, or than "0.0.0" when none is approved.
 */
export function mayApproveRunningVersion(approvedVersion: string | null, runningVersion = RUNNING_VERSION): boolean {
  return isNewerVersion(runningVersion, approvedVersion ?? '0.0.0');
}
