// The messages of Admin Settings: the server's own texts that are shown as
// sent, the administrators' texts for some codes, and the app's messages for
// the rest.

import { AppError, messageFor } from '../../bridge/errors';
import { ServerRefusal } from '../../server/functions';

export const LOCAL_REFUSAL_MESSAGE = 'Some values are not valid. Please check the form and try again.';
export const LOAD_FAILED_MESSAGE = 'This section could not be loaded. Check your network and try again.';

/** The server's messages that Admin Settings shows as the server sent them. */
export const PASSED_THROUGH_MESSAGES: ReadonlySet<string> = new Set([
  'This username is already in use.',
  'At least one active Admin must remain.',
  'You cannot disable your own account.',
  'Only the Admin can manage Admin and Backup Admin accounts.',
  'The Level-2 password needs at least 10 characters with letters and numbers and must differ from the login password.',
  'This user was not found.',
  'This PC was not found.',
  'This AI provider was not found.',
  'This AI provider has no key. Add or replace the key first.',
  'The key of this AI provider was revoked. Replace the key first.',
  'The API key must be one line of 8 to 512 characters.',
  'This domain was not found.',
  'This route was not found.',
  'This budget was not found.',
  'This price row was not found.',
  'A price row with this display name already exists for this provider.',
  'This legal hold was not found.',
  'Approve this PC for Admin sign-in first.',
  'You cannot remove the PC you are signed in on.',
  'This notification type was not found.',
  'This notification is always on.',
  'The logo must be a PNG image of at least 512 × 512 pixels and at most 2 MB.',
  'There is no earlier branding to go back to.',
  'This notice was not found.',
  'The end of the notice must be in the future.',
  'Your password is incorrect.',
  'You cannot release the PC you are signed in on.',
]);

/** Admin Settings' own messages for some codes. */
export const ADMIN_CODE_MESSAGES: Readonly<Record<string, string>> = {
  BAD_REQUEST: 'The server did not accept these values. Please check the form and try again.',
  NOT_FOUND: 'This item was not found. Another Administrator may have changed it — please reload.',
  FORBIDDEN: 'You do not have permission for this action. If this keeps happening, sign out and sign in again.',
  BAD_SIGNATURE: 'Your session has ended. Please sign in again.',
};

/** A refusal made in this PC before sending: the form's values break a rule. */
export function localRefusal(): AppError {
  return new AppError('BAD_REQUEST', LOCAL_REFUSAL_MESSAGE);
}

/** The message Admin Settings shows for a failure. */
export function adminErrorMessage(error: unknown): string {
  if (error instanceof ServerRefusal) {
    if (error.serverMessage !== null && PASSED_THROUGH_MESSAGES.has(error.serverMessage)) return error.serverMessage;
    return ADMIN_CODE_MESSAGES[error.code] ?? messageFor(error.code);
  }
  if (error instanceof AppError) {
    // An error made with its own message (a local refusal, a failed read) keeps it.
    if (error.message !== messageFor(error.code)) return error.message;
    return ADMIN_CODE_MESSAGES[error.code] ?? error.message;
  }
  return messageFor('INTERNAL');
}
