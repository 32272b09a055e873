// The interface's error value: an upper-case code and the message shown for it.

export const HOST_CODES = [
  'INVALID_CODE',
  'NOT_ACTIVATED',
  'NOT_ALLOWED',
  'CANCELLED',
  'IO',
  'INTERNAL',
  'SUPABASE_ACCESS_NEEDED',
  'SUPABASE_FREE_LIMIT',
  'SUPABASE_REFUSED',
  'SUPABASE_UNREACHABLE',
  'PROJECT_NOT_READY',
  'BUNDLE_INVALID',
  'SERVER_FUNCTIONS_MISSING',
  'SERVER_AUTH_SETTINGS',
  'BROKER_BUSY',
  'BROKER_UNREACHABLE',
  'OAUTH_REFUSED',
  'OAUTH_UNAVAILABLE',
  'SETUP_DONE',
  'FORBIDDEN',
  'BAD_REQUEST',
  'RATE_LIMITED',
] as const;

const COMPANY_SERVER_MESSAGES: Record<string, string> = {
  BAD_REQUEST: 'The request was not valid. Please update the app or try again.',
  BAD_SIGNATURE: 'This PC could not be verified. Please contact your Administrator.',
  CLOCK_SKEW: 'Your PC clock is not correct. Please correct the date and time.',
  REPLAY: 'This request was already used. Please try again.',
  RATE_LIMITED: 'Too many requests. Please wait a moment and try again.',
  INVALID_CREDENTIALS: 'Username or password is incorrect. After 5 wrong attempts your account will be locked.',
  LOCKED: 'Your account is locked for security. Please contact your Administrator.',
  DISABLED: 'Your account is disabled. Please contact your Administrator.',
  ADMIN_PC_NOT_APPROVED: 'Admin sign-in is allowed only from approved PCs. Please use an approved PC.',
  LIMIT:
    'You have used today’s AI limit. It resets at midnight. For urgent work, please contact your Administrator.',
  FORBIDDEN: 'You do not have permission for this action.',
  INTERNAL: 'Something went wrong. Please try again.',
  LEVEL2_INVALID: 'The Level-2 password is incorrect.',
  LEVEL2_LOCKED: 'Uploads are locked after 5 wrong Level-2 passwords. Please contact your Administrator.',
  LEVEL2_MISSING: 'Your Administrator has not set a Level-2 password for you yet.',
  OAUTH_REFUSED: 'Supabase did not accept the sign-in. Please try again.',
  OAUTH_UNAVAILABLE: 'Supabase could not be reached. Please try again in a few minutes.',
  CONNECTION_CODE_INVALID: 'This PC connection code is not valid. Please ask your Admin for the current code.',
  DEVICE_NOT_REGISTERED:
    'This PC is not connected to your company server. Please enter the PC connection code from your Admin.',
  DEVICE_RELEASED: 'This PC was released by your Administrator.',
  SETUP_DONE: 'This company server is already set up.',
  NOT_FOUND: 'The item was not found. It may have been removed.',
};

const INTERFACE_MESSAGES: Record<string, string> = {
  SERVER_UNREACHABLE: 'Can’t reach your company server. Check your network — the app will retry automatically.',
  BAD_RESPONSE: 'The server sent an answer the app could not understand. Please try again.',
  MFA_FAILED: 'That code is not correct. Please enter the current 6-digit code from your authenticator app.',
};

const HOST_MESSAGES: Record<string, string> = {
  INVALID_CODE: COMPANY_SERVER_MESSAGES.CONNECTION_CODE_INVALID!,
  NOT_ACTIVATED:
    'This PC is not connected to your company server yet. Please enter the PC connection code from your Admin.',
  NOT_ALLOWED: 'This PC could not complete the request. Please contact your Administrator.',
  CANCELLED: 'The operation was stopped.',
  IO: 'The app could not read or write its protected files on this Mac. Please restart the app; if macOS asks about the Keychain, choose Allow.',
  SUPABASE_ACCESS_NEEDED: 'Please connect your Supabase account again to continue.',
  SUPABASE_FREE_LIMIT:
    'Your Supabase account has no free project left. Remove an unused project or upgrade the organisation, then try again.',
  SUPABASE_REFUSED: 'Supabase did not accept this step. Please check your Supabase account and try again.',
  SUPABASE_UNREACHABLE: 'Supabase could not be reached. Check your network and try again.',
  PROJECT_NOT_READY: 'The new Supabase project did not become ready in time. Please try again in a few minutes.',
  BUNDLE_INVALID: 'The server files shipped with the app are damaged. Please reinstall the app.',
  SERVER_FUNCTIONS_MISSING:
    'Your company’s own server does not have the Corvane server functions of this version. Please install them and try again.',
  SERVER_AUTH_SETTINGS:
    'Your company’s own server has the wrong sign-in settings. Please correct them as the set-up guide shows and try again.',
  BROKER_BUSY: 'The Supabase sign-in service is busy. Please try again later.',
  BROKER_UNREACHABLE: 'The Supabase sign-in service could not be reached. Please try again later.',
};

function lookup(code: string): string | undefined {
  return INTERFACE_MESSAGES[code] ?? HOST_MESSAGES[code] ?? COMPANY_SERVER_MESSAGES[code];
}

/** True for every code this interface has a message for. */
export function isKnownCode(code: string): boolean {
  return lookup(code) !== undefined;
}

/** The message shown for a code; the internal message for an unknown one. */
export function messageFor(code: string): string {
  return lookup(code) ?? COMPANY_SERVER_MESSAGES.INTERNAL!;
}

export class AppError extends Error {
  readonly code: string;
  constructor(code: string, message?: string) {
    const known = /^[A-Z][A-Z0-9_]*$/.test(code) ? code : 'INTERNAL';
    super(message ?? messageFor(known));
    this.name = 'AppError';
    this.code = known;
  }
}

/**
 * Turns whatever a call rejected with into an AppError: an AppError passes,
 * a known code becomes its error, anything else (the shell's own texts,
 * exceptions) is INTERNAL.
 */
export function toAppError(reason: unknown): AppError {
  if (reason instanceof AppError) return reason;
  if (typeof reason === 'string' && isKnownCode(reason)) return new AppError(reason);
  return new AppError('INTERNAL');
}
