// The company server's update as this section words it: the step being run,
// and what a failure means here.

import type { ProvisionProgress } from '../../bridge/commands';
import { toAppError } from '../../bridge/errors';
import { readProgressEvent, STEP_LABELS } from '../../setup/progress';

export const SERVER_UPDATE_GUIDE_TEXT = 'Copy the new server functions as the setup guide describes.';
export const SIGN_IN_NEEDED_MESSAGE =
  'To update a server in Supabase’s cloud, sign in to Supabase first. For a server your company runs itself, enter its service key.';
export const SERVICE_KEY_MESSAGE = 'The service key is not valid. Please check it and try again.';
export const NO_CONNECTION_MESSAGE = 'This PC has no saved company server to update.';

/** What the progress line says for a host event, or null for an event that is not one. */
export function updateStepText(message: unknown): { text: string; done: number; total: number } | null {
  const event: ProvisionProgress | null = readProgressEvent(message);
  if (!event) return null;
  const label = STEP_LABELS[event.step] ?? event.step;
  return { text: event.detail ? `${label}: ${event.detail}` : label, done: event.done, total: event.total };
}

export interface UpdateFailure {
  message: string;
  /** The server needs the administrator's Supabase sign-in (or a service key). */
  needsAccess: boolean;
}

export function updateFailure(error: unknown, withServiceKey: boolean): UpdateFailure {
  const appError = toAppError(error);
  switch (appError.code) {
    case 'SUPABASE_ACCESS_NEEDED':
      return withServiceKey
        ? { message: 'Your server did not accept the service key. Please check the key and try again.', needsAccess: false }
        : { message: SIGN_IN_NEEDED_MESSAGE, needsAccess: true };
    case 'INVALID_CODE':
      return { message: SERVICE_KEY_MESSAGE, needsAccess: false };
    case 'NOT_ALLOWED':
      return { message: NO_CONNECTION_MESSAGE, needsAccess: false };
    default:
      return { message: appError.message, needsAccess: false };
  }
}
