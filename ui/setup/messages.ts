// What the wizard says when something fails: the message of the code, worded
// for the page where it happened, and what the administrator can do next.

import { toAppError } from '../bridge/errors';

/** Where in the wizard a failure happened. */
export type FailureContext =
  | 'wizard'
  | 'account'
  | 'projects'
  | 'run_cloud'
  | 'run_self_hosted'
  | 'admin_create'
  | 'admin_register'
  | 'sign_in';

/** What the page offers after the failure. */
export type FailureAction = 'none' | 'retry' | 'reconnect_account' | 'change_project' | 'change_server' | 'register_pc';

export interface FailureMessage {
  code: string;
  text: string;
  action: FailureAction;
}

const RUN_INVALID =
  'Some of the set-up values are not valid. Please check the server address, the service key and the company short name.';

// Texts that depend on the page; every other code uses its general message.
const BY_CONTEXT: Partial<Record<FailureContext, Record<string, string>>> = {
  wizard: {
    NOT_ALLOWED: 'The set-up record on this Mac is missing or was not accepted. Please start the set-up again.',
  },
  account: {
    CANCELLED: 'The Supabase sign-in was cancelled or took too long. You can start it again.',
    SUPABASE_REFUSED: 'Supabase did not accept this sign-in or access token. Please check it and try again.',
    SUPABASE_ACCESS_NEEDED: 'Supabase did not accept this sign-in or access token. Please check it and try again.',
    SETUP_DONE: 'This company server is already set up.',
  },
  projects: {
    SUPABASE_REFUSED: 'Supabase did not list the projects of your account. Please try again.',
  },
  run_cloud: {
    INVALID_CODE: RUN_INVALID,
    NOT_ALLOWED: 'The set-up record on this Mac is missing. Please start the set-up again.',
    CANCELLED: 'The set-up was stopped. Start it again to continue where it stopped.',
    SETUP_DONE:
      'This Supabase project already belongs to a Corvane company. Choose another project, or sign in to the existing company instead.',
  },
  run_self_hosted: {
    INVALID_CODE: RUN_INVALID,
    NOT_ALLOWED: 'The set-up record on this Mac is missing. Please start the set-up again.',
    CANCELLED: 'The set-up was stopped. Start it again to continue where it stopped.',
    SUPABASE_ACCESS_NEEDED: 'Your server did not accept the service key. Please check the key and try again.',
    SUPABASE_UNREACHABLE:
      'Your server could not be reached. Check the address, that it answers on port 443 and that its certificate is trusted.',
    SUPABASE_REFUSED: 'Your server did not accept this step. Please check it as the set-up guide shows and try again.',
    SETUP_DONE:
      'This server already belongs to a Corvane company. Use another server, or sign in to the existing company instead.',
  },
  admin_create: {
    SETUP_DONE:
      'An Administrator already exists on this server. Sign in with that account below to register this PC.',
    FORBIDDEN: 'The server did not accept this set-up. It may have been set up from another Mac.',
    BAD_REQUEST: 'Some values are not valid. Please check the form and try again.',
  },
  admin_register: {
    FORBIDDEN: 'The server did not accept this set-up. It may have been set up from another Mac.',
    BAD_REQUEST: 'Some values are not valid. Please check the form and try again.',
  },
  sign_in: {},
};

const ACTIONS: Partial<Record<FailureContext, Record<string, FailureAction>>> = {
  account: { CANCELLED: 'none' },
  projects: { SUPABASE_ACCESS_NEEDED: 'reconnect_account' },
  run_cloud: {
    SUPABASE_ACCESS_NEEDED: 'reconnect_account',
    SETUP_DONE: 'change_project',
    INVALID_CODE: 'change_project',
    SUPABASE_FREE_LIMIT: 'change_project',
  },
  run_self_hosted: {
    SUPABASE_ACCESS_NEEDED: 'change_server',
    SETUP_DONE: 'change_server',
    INVALID_CODE: 'change_server',
  },
  admin_create: { SETUP_DONE: 'register_pc' },
};

// Codes after which the same request may simply be sent again.
const RETRYABLE = new Set([
  'SUPABASE_UNREACHABLE',
  'SERVER_UNREACHABLE',
  'BROKER_BUSY',
  'BROKER_UNREACHABLE',
  'OAUTH_UNAVAILABLE',
  'PROJECT_NOT_READY',
  'RATE_LIMITED',
  'CANCELLED',
  'INTERNAL',
  'IO',
  'BAD_RESPONSE',
  'SUPABASE_REFUSED',
  'SERVER_FUNCTIONS_MISSING',
  'SERVER_AUTH_SETTINGS',
]);

/** The message and next action for a failure on a page of the wizard. */
export function failureMessage(reason: unknown, context: FailureContext): FailureMessage {
  const error = toAppError(reason);
  const code = error.code;
  const text = BY_CONTEXT[context]?.[code] ?? error.message;
  const action = ACTIONS[context]?.[code] ?? (RETRYABLE.has(code) ? 'retry' : 'none');
  return { code, text, action };
}
