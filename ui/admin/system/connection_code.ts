// The PC connection code as PCs take it: "CRVC1-" and the base64url (no
// padding) of the UTF-8 JSON of v, backendUrl, publishableKey and secret, in
// that order, at most 2,048 bytes. Built only from values that follow the
// code's rules, so a code shown here is one a PC accepts.

import { AppError } from '../../bridge/errors';
import { toBase64Url } from '../../preview/download';
import { isCanonicalBackendUrl } from '../../server/connection';

export const CONNECTION_CODE_PREFIX = 'CRVC1-';
export const CONNECTION_CODE_MAX_BYTES = 2_048;

const PUBLISHABLE_KEY = /^[A-Za-z0-9._-]{1,512}$/;
// 32 bytes as base64url without padding: 43 characters, the last holding 4 bits (so zero low bits).
const SECRET = /^[A-Za-z0-9_-]{42}[AEIMQUYcgkosw048]$/;

export interface ConnectionCodeParts {
  backendUrl: string;
  publishableKey: string;
  secret: string;
}

/** The connection code of the parts; BAD_RESPONSE when one of them breaks the code's rules. */
export function buildConnectionCode(parts: ConnectionCodeParts): string {
  if (!isCanonicalBackendUrl(parts.backendUrl) || !PUBLISHABLE_KEY.test(parts.publishableKey) || !SECRET.test(parts.secret)) {
    throw new AppError('BAD_RESPONSE');
  }
  const json = JSON.stringify({ v: 1, backendUrl: parts.backendUrl, publishableKey: parts.publishableKey, secret: parts.secret });
  const code = `${CONNECTION_CODE_PREFIX}${toBase64Url(new TextEncoder().encode(json))}`;
  if (code.length > CONNECTION_CODE_MAX_BYTES) throw new AppError('BAD_RESPONSE');
  return code;
}
