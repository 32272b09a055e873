// Refusals of the auth service in its documented shape: the HTTP status as
// `code`, the machine-readable `error_code` and the message as `msg`. The
// token endpoint also carries the OAuth form (`error`, `error_description`).

import { HttpError } from "../http.ts";

export function authError(status: number, errorCode: string | null, message: string): HttpError {
  const body: Record<string, unknown> = { code: status, msg: message };
  if (errorCode !== null) body.error_code = errorCode;
  return new HttpError(status, body);
}

/** A refusal of /token, which OAuth clients read as `error` and `error_description`. */
export function grantError(status: number, errorCode: string, message: string): HttpError {
  return new HttpError(status, {
    code: status,
    error_code: errorCode,
    msg: message,
    error: "invalid_grant",
    error_description: message,
  });
}

export const badJson = () => authError(400, "bad_json", "Could not parse request body as JSON");
export const validationFailed = (message: string) => authError(400, "validation_failed", message);
export const userNotFound = () => authError(404, "user_not_found", "User not found");
export const notAdmin = () => authError(403, "not_admin", "User not allowed");
export const noAuthorization = () => authError(401, "no_authorization", "This endpoint requires a valid Bearer token");
export const badJwt = () => authError(403, "bad_jwt", "invalid JWT: unable to parse or verify signature, token is expired or invalid");
export const sessionNotFound = () => authError(403, "session_not_found", "Session from session_id claim in JWT does not exist");
export const insufficientAal = (message: string) => authError(403, "insufficient_aal", message);
export const notFound = () => authError(404, null, "Not Found");
