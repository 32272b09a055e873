// Calling the company server's edge functions, and reading its refusals.

import { AppError } from '../bridge/errors';
import { parseJsonBody } from './check';
import { server, type ServerConnection } from './connection';
import type { GuardedRequestInit } from './request_rule';

const SERVER_CODE = /^[A-Z][A-Z0-9_]{1,39}$/;
const FUNCTION_NAME = /^[a-z0-9][a-z0-9_-]{0,62}$/;
const MAX_SERVER_MESSAGE_LENGTH = 2_000;

export const SESSION_ENDED_MESSAGE = 'Your session has ended. Please sign in again.';

/** A refusal of the company server: its code, HTTP status and its own message. */
export class ServerRefusal extends AppError {
  /** The server's message; show it only when it is one of a screen's fixed texts. */
  readonly serverMessage: string | null;
  readonly status: number;
  constructor(code: string, status: number, serverMessage: string | null) {
    super(code);
    this.status = status;
    this.serverMessage = serverMessage;
  }
}

/** The error of a non-success answer: the body's `error.code` when well formed. */
export function refusalFrom(status: number, bodyText: string): ServerRefusal {
  let code: string | null = null;
  let message: string | null = null;
  try {
    const body: unknown = JSON.parse(bodyText);
    const error = typeof body === 'object' && body !== null ? (body as { error?: unknown }).error : undefined;
    if (typeof error === 'object' && error !== null) {
      const rawCode = (error as { code?: unknown }).code;
      const rawMessage = (error as { message?: unknown }).message;
      if (typeof rawCode === 'string' && SERVER_CODE.test(rawCode)) code = rawCode;
      if (typeof rawMessage === 'string' && rawMessage.length <= MAX_SERVER_MESSAGE_LENGTH) message = rawMessage;
    }
  } catch {
    // Not JSON: the status decides.
  }
  return new ServerRefusal(code ?? (status === 429 ? 'RATE_LIMITED' : 'INTERNAL'), status, message);
}

/**
 * The message to show for a failure: the server's own text when it is one of
 * `fixedTexts`, else the message of its code.
 */
export function displayMessage(error: unknown, fixedTexts: ReadonlySet<string> = new Set()): string {
  if (error instanceof ServerRefusal && error.serverMessage !== null && fixedTexts.has(error.serverMessage)) {
    return error.serverMessage;
  }
  if (error instanceof AppError) return error.message;
  return new AppError('INTERNAL').message;
}

export interface FunctionCallOptions {
  /** `bearer` (default) sends the session's access token; `apikey` only the publishable key. */
  auth?: 'bearer' | 'apikey';
  method?: 'POST' | 'GET';
  signal?: AbortSignal;
  timeoutMs?: number;
  headers?: Record<string, string>;
  connection?: ServerConnection;
}

/** Sends a request to an edge function and returns the raw answer when it is a success. */
export async function functionRequest(
  name: string,
  body: unknown,
  options: FunctionCallOptions = {},
): Promise<Response> {
  if (!FUNCTION_NAME.test(name)) throw new AppError('BAD_REQUEST');
  const connection = options.connection ?? server;
  const { backendUrl, publishableKey } = connection.require();
  const headers: Record<string, string> = { ...options.headers, apikey: publishableKey };
  if ((options.auth ?? 'bearer') === 'bearer') {
    const token = await connection.accessToken();
    if (!token) throw new AppError('BAD_SIGNATURE', SESSION_ENDED_MESSAGE);
    headers.authorization = `Bearer ${token}`;
  }
  const method = options.method ?? 'POST';
  const init: GuardedRequestInit = { method, headers };
  if (method === 'POST') {
    headers['content-type'] = 'application/json';
    init.body = JSON.stringify(body ?? {});
  }
  if (options.signal) init.signal = options.signal;
  if (options.timeoutMs !== undefined) init.timeoutMs = options.timeoutMs;
  const response = await connection.fetch(`${backendUrl}/functions/v1/${name}`, init);
  if (!response.ok) throw refusalFrom(response.status, await readText(response, options.signal));
  return response;
}

async function readText(response: Response, signal?: AbortSignal): Promise<string> {
  try {
    return await response.text();
  } catch (error) {
    if (signal?.aborted) throw error;
    throw new AppError('SERVER_UNREACHABLE');
  }
}

/**
 * Calls an edge function and checks its JSON answer with `check`; a body that
 * is not JSON or fails the check is BAD_RESPONSE.
 */
export async function callFunction<T>(
  name: string,
  body: unknown,
  check: (answer: unknown) => T,
  options: FunctionCallOptions = {},
): Promise<T> {
  const response = await functionRequest(name, body, options);
  const answer = parseJsonBody(await readText(response, options.signal));
  try {
    return check(answer);
  } catch (error) {
    if (error instanceof AppError && error.code === 'BAD_RESPONSE') throw error;
    throw new AppError('BAD_RESPONSE');
  }
}
