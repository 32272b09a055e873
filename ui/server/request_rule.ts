// Every request of the interface to the network goes through here: only https
// to the connected company server, no redirects, no cookies, no caches, and a
// time-out.

import { AppError } from '../bridge/errors';

export const REQUEST_TIMEOUT_MS = 20_000;
export const STORAGE_OBJECT_TIMEOUT_MS = 180_000;
const STORAGE_OBJECT_PATH = '/storage/v1/object/';

export interface GuardedRequestInit extends RequestInit {
  /** Replaces the default time-out for this request. */
  timeoutMs?: number;
}

export type GuardedFetch = (input: string | URL | Request, init?: GuardedRequestInit) => Promise<Response>;

function urlOf(input: string | URL | Request): URL | null {
  try {
    if (typeof input === 'string') return new URL(input);
    if (input instanceof URL) return new URL(input.href);
    return new URL(input.url);
  } catch {
    return null;
  }
}

/** The origin of a backend address, or null when it is not an https address. */
export function httpsOrigin(address: string): string | null {
  try {
    const url = new URL(address);
    return url.protocol === 'https:' ? url.origin : null;
  } catch {
    return null;
  }
}

/**
 * Whether a request to `url` may leave: https, no user name or password, and
 * exactly the origin of the connected server.
 */
export function isAllowedRequest(url: URL | null, allowedOrigin: string | null): boolean {
  if (url === null || allowedOrigin === null) return false;
  if (url.protocol !== 'https:') return false;
  if (url.username !== '' || url.password !== '') return false;
  return url.origin === allowedOrigin;
}

export function timeoutFor(url: URL, requested?: number): number {
  if (requested !== undefined && Number.isFinite(requested) && requested > 0) return requested;
  return url.pathname.startsWith(STORAGE_OBJECT_PATH) ? STORAGE_OBJECT_TIMEOUT_MS : REQUEST_TIMEOUT_MS;
}

/**
 * A fetch that applies the request rule. `allowedOrigin` is asked at every
 * call, so a dropped or changed connection takes effect at once.
 */
export function createGuardedFetch(
  allowedOrigin: () => string | null,
  fetchImpl: typeof fetch = (input, init) => fetch(input, init),
): GuardedFetch {
  return async (input, init = {}) => {
    const url = urlOf(input);
    if (!isAllowedRequest(url, allowedOrigin())) throw new AppError('NOT_ALLOWED');
    const { timeoutMs, signal: callerSignal, ...rest } = init;
    const timeout = new AbortController();
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      timeout.abort();
    }, timeoutFor(url!, timeoutMs));
    const onCallerAbort = () => timeout.abort(callerSignal?.reason);
    if (callerSignal?.aborted) onCallerAbort();
    else callerSignal?.addEventListener('abort', onCallerAbort, { once: true });
    try {
      // The caller's signal stays linked after the answer arrived, so it can
      // still stop reading a long body.
      return await fetchImpl(input, {
        ...rest,
        redirect: 'manual',
        credentials: 'omit',
        cache: 'no-store',
        signal: timeout.signal,
      });
    } catch (error) {
      callerSignal?.removeEventListener('abort', onCallerAbort);
      // The caller's own abort keeps its meaning; everything else is the network.
      if (callerSignal?.aborted && !timedOut) throw error;
      throw new AppError('SERVER_UNREACHABLE');
    } finally {
      clearTimeout(timer);
    }
  };
}
