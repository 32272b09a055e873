// Helpers for the chat's tests: a company server whose `ai-chat` answers are
// streams the test writes chunk by chunk, and whose usage function counts
// its calls.

import type { SupabaseClient } from '@supabase/supabase-js';

import { initialAppState, type AppState, type Profile } from '../app/state';
import { createStore, type Store } from '../app/store';
import { ServerConnection } from '../server/connection';
import { BACKEND } from '../server/test_support';
import type { Usage } from './conversation';

export const USER: Profile = { id: 'user-1', username: 'asha', displayName: 'Asha', role: 'user', domainId: 'QQV' };
export const ADMIN: Profile = { id: 'admin-1', username: 'ravi', displayName: 'Ravi', role: 'admin', domainId: null };

export function storeWith(profile: Profile | null, chat: Partial<AppState['chat']> = {}): Store<AppState> {
  const state = initialAppState();
  return createStore<AppState>({ ...state, phase: 'app', route: 'home', profile, chat: { ...state.chat, ...chat } });
}

/** An answer body the test writes to: chunks, then close or an error. */
export class AnswerFeed {
  readonly stream: ReadableStream<Uint8Array>;
  cancelled = false;
  private controller!: ReadableStreamDefaultController<Uint8Array>;
  private readonly encoder = new TextEncoder();

  constructor() {
    this.stream = new ReadableStream<Uint8Array>({
      start: (controller) => {
        this.controller = controller;
      },
      cancel: () => {
        this.cancelled = true;
      },
    });
  }

  write(text: string): void {
    this.controller.enqueue(this.encoder.encode(text));
  }

  event(name: string, data: unknown): void {
    this.write(`event: ${name}\ndata: ${JSON.stringify(data)}\n\n`);
  }

  close(): void {
    this.controller.close();
  }

  fail(error: unknown): void {
    this.controller.error(error);
  }
}

export interface ChatRequestSeen {
  url: string;
  headers: Record<string, string>;
  body: Record<string, unknown>;
}

export interface FakeChatServer {
  connection: ServerConnection;
  requests: ChatRequestSeen[];
  usageCalls: Array<Record<string, unknown>>;
  /** The answer to the next `ai-chat` request. */
  answer(response: () => Response | Promise<Response>): void;
  usage: Usage | null;
}

export function eventStream(feed: AnswerFeed, contentType = 'text/event-stream; charset=utf-8'): Response {
  return new Response(feed.stream, { status: 200, headers: { 'content-type': contentType } });
}

export function fakeChatServer(): FakeChatServer {
  const answers: Array<() => Response | Promise<Response>> = [];
  const fake: FakeChatServer = {
    connection: null as unknown as ServerConnection,
    requests: [],
    usageCalls: [],
    usage: { tokensUsed: 0, dailyLimit: 100_000, tokensLeft: 100_000 },
    answer: (response) => answers.push(response),
  };
  const client = {
    auth: {
      getSession: async () => ({ data: { session: { access_token: 'token-1' } }, error: null }),
      stopAutoRefresh: async () => undefined,
    },
    removeAllChannels: async () => [],
    rpc: async (name: string, args: Record<string, unknown>) => {
      fake.usageCalls.push({ name, ...args });
      const u = fake.usage;
      return u
        ? { data: { tokens_used: u.tokensUsed, daily_limit: u.dailyLimit, tokens_left: u.tokensLeft }, error: null }
        : { data: null, error: { message: 'down' } };
    },
  } as unknown as SupabaseClient;
  const fetchImpl = (async (input: string | URL | Request, init: RequestInit = {}) => {
    const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
    fake.requests.push({
      url,
      headers: { ...(init.headers as Record<string, string>) },
      body: JSON.parse(String(init.body)) as Record<string, unknown>,
    });
    const next = answers.shift();
    if (!next) throw new TypeError('no answer prepared');
    if (init.signal?.aborted) throw new DOMException('aborted', 'AbortError');
    return next();
  }) as typeof fetch;
  fake.connection = new ServerConnection(() => client, fetchImpl);
  fake.connection.use({ backendUrl: BACKEND, publishableKey: 'pk-1' });
  return fake;
}

/** Lets pending promise callbacks and stream reads run. */
export async function settle(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
}
