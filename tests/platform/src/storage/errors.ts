// Refusals of the storage API in the shape it gives them: a JSON body
// {statusCode, code, error, message} whose statusCode is a string, sent with
// HTTP 400 for every refusal but a few (500 stays 500; an unsatisfiable range
// is 416), as the storage server's error handler does. Through tus the same
// refusal becomes its statusCode as the HTTP status with the message as the
// text body.

export interface StorageErrorBody {
  statusCode: string;
  code: string;
  error: string;
  message: string;
}

export class StorageError extends Error {
  constructor(
    /** The statusCode of the body (404, 403, 413, …). */
    readonly status: number,
    readonly code: string,
    readonly error: string,
    message: string,
    /** The HTTP status, when it is not the API's usual 400 (or 500). */
    readonly httpStatus: number = status === 500 ? 500 : 400,
  ) {
    super(message);
    this.name = "StorageError";
  }

  body(): StorageErrorBody {
    return { statusCode: String(this.status), code: this.code, error: this.error, message: this.message };
  }
}

export const refusals = {
  noSuchBucket: () => new StorageError(404, "NoSuchBucket", "Bucket not found", "Bucket not found"),
  noSuchKey: () => new StorageError(404, "NoSuchKey", "not_found", "Object not found"),
  /** The object's row exists but its bytes do not (the renderer's answer). */
  missingBytes: () => new StorageError(404, "NoSuchKey", "Not found", "The resource was not found"),
  accessDenied: (message = "Access denied") => new StorageError(403, "AccessDenied", "Unauthorized", message),
  invalidSignature: (message = "Invalid signature") => new StorageError(400, "InvalidSignature", "InvalidSignature", message),
  expiredSignature: () => new StorageError(400, "ExpiredToken", "ExpiredToken", "The provided token has expired."),
  invalidJwt: (message = "Invalid JWT") => new StorageError(400, "InvalidJWT", "InvalidJWT", message),
  entityTooLarge: (entity = "object") =>
    new StorageError(413, "EntityTooLarge", "Payload too large", `The ${entity} exceeded the maximum allowed size`),
  invalidRange: () => new StorageError(416, "InvalidRange", "invalid_range", "invalid range provided", 416),
  keyAlreadyExists: () => new StorageError(409, "Duplicate", "Duplicate", "The resource already exists"),
  invalidKey: (key: string) => new StorageError(400, "InvalidKey", "InvalidKey", `Invalid key: ${key}`),
  invalidBucketName: (name: string) =>
    new StorageError(400, "InvalidBucketName", "InvalidBucketName", `Bucket name invalid: ${name}`),
  invalidMimeType: (mimeType: string) =>
    new StorageError(415, "InvalidMimeType", "invalid_mime_type", `mime type ${mimeType} is not supported`),
  invalidRequest: (message: string) => new StorageError(400, "InvalidRequest", "InvalidRequest", message),
  noContent: (message = "No content provided") => new StorageError(400, "InvalidRequest", "InvalidRequest", message),
  metadataRequired: () => new StorageError(400, "InvalidRequest", "InvalidRequest", "Metadata header is required"),
  internal: (message = "Internal server error") => new StorageError(500, "InternalError", "InternalError", message),
};

interface DatabaseErrorLike {
  code?: unknown;
  message?: unknown;
}

export function isDatabaseError(error: unknown): error is DatabaseErrorLike & { code: string } {
  return typeof error === "object" && error !== null && typeof (error as DatabaseErrorLike).code === "string" &&
    /^[0-9A-Z]{5}$/.test((error as DatabaseErrorLike).code as string);
}

/** What the storage API answers for an error PostgreSQL raised on its behalf. */
export function fromDatabaseError(error: DatabaseErrorLike & { code: string }): StorageError {
  const message = typeof error.message === "string" ? error.message : "";
  switch (error.code) {
    case "42501":
      return refusals.accessDenied(message.includes("row-level security") ? "new row violates row-level security policy" : message);
    case "23505":
      return new StorageError(409, "ResourceAlreadyExists", "Duplicate", "The resource already exists");
    case "23503":
      return new StorageError(404, "RelatedResourceNotFound", "RelatedResourceNotFound", "The related resource does not exist");
    case "57014":
      return new StorageError(544, "DatabaseTimeout", "DatabaseTimeout", "The database timed out");
    default:
      return new StorageError(500, "DatabaseError", "DatabaseError", `database error, code: ${error.code}`);
  }
}

/** Any error as the storage error it answers. */
export function asStorageError(error: unknown): StorageError | null {
  if (error instanceof StorageError) return error;
  if (isDatabaseError(error)) return fromDatabaseError(error);
  return null;
}
