// The names of the company server's functions for signing in, registering
// PCs and managing them. README.md beside this file gives their requests and
// answers.

/** Signs a user in on a registered PC: a device-signed request, publishable key only. */
export const SIGN_IN_FUNCTION = 'device-login';
/** Confirms the stored session on this PC and answers the same record as a sign-in. */
export const SESSION_FUNCTION = 'device-session';
/** Registers this PC with the proof of the connection code and a device signature. */
export const DEVICE_REGISTRATION_FUNCTION = 'device-register';
/** Administrators' actions on PCs and on the connection code. */
export const PC_MANAGEMENT_FUNCTION = 'device-manage';

/** The database function that records the acceptance of the notice or the licence terms. */
export const ACCEPT_NOTICE_RPC = 'accept_notice';
/** The database function that records how a session ended. */
export const SESSION_END_RPC = 'log_session_end';
