// What System & Updates reads and how it words it: the company server's
// reachability, the versions, the update policy and the results of its actions.

import type { SupabaseClient } from '@supabase/supabase-js';

import { fetchBranding, type BrandingAnswer } from '../../server/branding';
import type { ServerConnection } from '../../server/connection';
import { displayMessage } from '../../server/functions';
import { loadFailed } from '../forms/calls';
import { printableAscii } from './diagnostics';

export const SYSTEM_TITLE = 'System & Updates';
export const SYSTEM_INTRO =
  'Connections, versions and updates, a diagnostics file for support, the PC connection code and the Domain Guard smoke test.';

// ---- Connections ---------------------------------------------------------------

export type Reachability =
  | { reachable: true; roundTripMs: number; answer: BrandingAnswer }
  | { reachable: false; message: string };

export function roundTripText(roundTripMs: number): string {
  return `Answered in ${Math.max(0, Math.round(roundTripMs)).toLocaleString('en-US')} ms`;
}

/** Times one `get-branding` call; any failure is "not reachable" with its message. */
export async function checkReachability(connection: ServerConnection, now: () => number = () => performance.now()): Promise<Reachability> {
  const started = now();
  try {
    const answer = await fetchBranding(connection);
    return { reachable: true, roundTripMs: now() - started, answer };
  } catch (error) {
    return { reachable: false, message: displayMessage(error) };
  }
}

// ---- Versions ------------------------------------------------------------------

export const SERVER_CATALOGUE_VERSION_MAX = 40;

/** The company server's catalogue version when it is printable ASCII of 1 to 40 characters. */
export function shownCatalogueVersion(value: unknown): string | null {
  return printableAscii(value, SERVER_CATALOGUE_VERSION_MAX);
}

export type UpdatePolicy = 'admin_approved' | 'manual';

export const UPDATE_POLICY_LABELS: Readonly<Record<UpdatePolicy, string>> = Object.freeze({
  admin_approved: 'Admin-approved (default) — a new version is installed only after an Administrator approves it',
  manual: 'Manual — IT installs new versions',
});

/** The policy's label; a missing or unknown policy reads as the default. */
export function updatePolicyLabel(value: unknown): string {
  return value === 'manual' ? UPDATE_POLICY_LABELS.manual : UPDATE_POLICY_LABELS.admin_approved;
}

export interface ServerSettings {
  catalogueVersion: string | null;
  updatePolicy: string;
}


/** `tenant_settings` as this section shows it. */
export async function readServerSettings(client: SupabaseClient): Promise<ServerSettings> {
  const { data, error } = await client.from('tenant_settings').select('update_policy, catalogue_version').limit(1).maybeSingle();
  if (error) throw loadFailed();
  const row = (data ?? {}) as { update_policy?: unknown; catalogue_version?: unknown };
  return { catalogueVersion: shownCatalogueVersion(row.catalogue_version), updatePolicy: updatePolicyLabel(row.update_policy) };
}

export const NEWEST_VERSION_TEXT = 'This PC has the newest version.';

export function availableText(version: string): string {
  return `Version ${version} is available.`;
}

/**
 * What this PC says about new versions when they come by hand: the company's
 * approved version and the one running here.
 */
export function byHandText(approvedVersion: string | null, runningVersion: string): string {
  const approved = approvedVersion === null ? 'No version is approved for your company yet' : `The version approved for your company is ${approvedVersion}`;
  return `On this PC new versions are downloaded and installed by hand. ${approved}; this PC runs version ${runningVersion}.`;
}

export function approveVersionPrompt(version: string): string {
  return `Let the other PCs of your company install version ${version}`;
}

export function approvedText(version: string): string {
  return `Version ${version} approved. The other PCs install it at their next start.`;
}

export function serverUpdatedText(version: string): string {
  return `Company server updated to version ${version}`;
}
