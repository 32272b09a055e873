// The refusals a function answers: a fixed code, the HTTP status the
// interface expects for it, and a message that never carries request values.

export const STATUS_OF_CODE: Record<string, number> = {
  BAD_REQUEST: 400,
  INVALID_CREDENTIALS: 400,
  LEVEL2_INVALID: 400,
  BAD_SIGNATURE: 401,
  CLOCK_SKEW: 401,
  REPLAY: 401,
  FORBIDDEN: 403,
  LOCKED: 403,
  DISABLED: 403,
  ADMIN_PC_NOT_APPROVED: 403,
  CONNECTION_CODE_INVALID: 403,
  DEVICE_NOT_REGISTERED: 403,
  DEVICE_RELEASED: 403,
  LEVEL2_LOCKED: 403,
  LEVEL2_MISSING: 403,
  NOT_FOUND: 404,
  SETUP_DONE: 409,
  RATE_LIMITED: 429,
  INTERNAL: 500,
};

/** A refusal answered to the caller as {"error": {"code", "message"}}. */
export class Refusal extends Error {
  readonly code: string;
  readonly status: number;
  /** For the function's log only: never a value of the request or a secret. */
  reason?: string;

  constructor(code: string, message: string, status = STATUS_OF_CODE[code] ?? 400) {
    super(message);
    this.name = "Refusal";
    this.code = code;
    this.status = status;
  }
}

export const badRequest = (message = "The request is not valid.") => new Refusal("BAD_REQUEST", message);

/** INTERNAL for the caller; `reason` goes only to the log. */
export function internal(reason: string): Refusal {
  const refusal = new Refusal("INTERNAL", "The server could not answer.");
  refusal.reason = reason;
  return refusal;
}
