// What the company server's `register-upload` function accepts, as validators
// the interface applies before sending a request.

const controlCharacters = /[\u0000-\u001F\u007F-\u009F]/;
const reservedInName = /[<>:"/\\|?*]/;
const mimePattern = /^[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]*\/[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]*$/;
const sha256Pattern = /^[0-9a-f]{64}$/;
const uploadTokenPattern = /^[A-Za-z0-9_-]{43}$/;
const uuidPattern = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;

const maxFileNameCharacters = 255;

export function isValidUploadFileName(value: unknown): value is string {
  // Characters are code points, as the shortening of long names counts them: an emoji is one.
  if (typeof value !== 'string' || value === '' || Array.from(value).length > maxFileNameCharacters) return false;
  if (controlCharacters.test(value) || reservedInName.test(value)) return false;
  // Nothing but dots and white space would be empty once trimmed.
  return !/^[\s.]*$/.test(value);
}

export function isValidMimeType(value: unknown): value is string {
  return typeof value === 'string' && value.length >= 3 && value.length <= 100 && mimePattern.test(value);
}

export function isValidSizeBytes(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value) && value >= 1;
}

export function isValidSha256(value: unknown): value is string {
  return typeof value === 'string' && sha256Pattern.test(value);
}

export function isValidUploadToken(value: unknown): value is string {
  return typeof value === 'string' && uploadTokenPattern.test(value);
}

export function isValidUploadId(value: unknown): value is string {
  return typeof value === 'string' && uuidPattern.test(value);
}

/** The reason as sent (trimmed), or null: 5 to 150 characters on one line. */
export function validReason(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const reason = value.trim();
  if (reason.length < 5 || reason.length > 150 || controlCharacters.test(reason)) return null;
  return reason;
}

/** The description as sent, or null: 1 to 200 characters on at most two lines. */
export function validDescription(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const description = value.replace(/\r\n?/g, '\n').trim();
  if (description.length < 1 || description.length > 200) return null;
  if (description.split('\n').length > 2) return null;
  if (controlCharacters.test(description.replaceAll('\n', ''))) return null;
  return description;
}

export interface PrepareRequest {
  action: 'prepare';
  uploadToken: string;
  fileName: string;
  mimeType: string;
  sizeBytes: number;
  sha256: string;
}

export interface VerifyRequest { action: 'verify'; uploadToken: string; uploadId: string }
export interface ConfirmRequest { action: 'confirm'; uploadToken: string; uploadId: string; reason: string; description: string }
export interface DiscardRequest { action: 'discard'; uploadToken: string; uploadId: string }
export type RegisterUploadRequest = PrepareRequest | VerifyRequest | ConfirmRequest | DiscardRequest;

function hasOnlyKeys(value: Record<string, unknown>, keys: readonly string[]): boolean {
  return Object.keys(value).every((k) => keys.includes(k));
}

/** True when the body is one the server accepts for its action, with no other members. */
export function isValidRegisterUploadRequest(value: unknown): value is RegisterUploadRequest {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return false;
  const v = value as Record<string, unknown>;
  if (!isValidUploadToken(v.uploadToken)) return false;
  switch (v.action) {
    case 'prepare':
      return hasOnlyKeys(v, ['action', 'uploadToken', 'fileName', 'mimeType', 'sizeBytes', 'sha256']) &&
        isValidUploadFileName(v.fileName) && isValidMimeType(v.mimeType) &&
        isValidSizeBytes(v.sizeBytes) && isValidSha256(v.sha256);
    case 'verify':
    case 'discard':
      return hasOnlyKeys(v, ['action', 'uploadToken', 'uploadId']) && isValidUploadId(v.uploadId);
    case 'confirm':
      return hasOnlyKeys(v, ['action', 'uploadToken', 'uploadId', 'reason', 'description']) &&
        isValidUploadId(v.uploadId) && validReason(v.reason) === v.reason && validDescription(v.description) === v.description;
    default:
      return false;
  }
}
