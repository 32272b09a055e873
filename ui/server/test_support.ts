// Helpers for the server tests: a connection whose client and network are fakes.

import { createClient, type SupabaseClient } from '@supabase/supabase-js';
// Node 20 has no WebSocket of its own; ws comes with the repository's root
// dependencies.
import WebSocket from 'ws';

import { ServerConnection } from './connection';

export const BACKEND = 'https://abc.example.co';

export interface FakeNetwork {
  calls: Array<{ url: string; init: RequestInit }>;
  fetch: typeof fetch;
}

/** A network that answers each request with `answer(url, init)`. */
export function fakeNetwork(answer: (url: string, init: RequestInit) => Response | Promise<Response>): FakeNetwork {
  const calls: FakeNetwork['calls'] = [];
  return {
    calls,
    fetch: (async (input: string | URL | Request, init: RequestInit = {}) => {
      const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
      calls.push({ url, init });
      return answer(url, init);
    }) as typeof fetch,
  };
}

/** A connection to BACKEND whose auth client holds `accessToken` (or no session). */
export function fakeConnection(network: FakeNetwork, accessToken: string | null = 'token-1'): ServerConnection {
  const client = {
    auth: {
      getSession: async () => ({ data: { session: accessToken ? { access_token: accessToken } : null }, error: null }),
      stopAutoRefresh: async () => undefined,
    },
    removeAllChannels: async () => [],
  } as unknown as SupabaseClient;
  const connection = new ServerConnection(() => client, network.fetch);
  connection.use({ backendUrl: BACKEND, publishableKey: 'pk-1' });
  return connection;
}

/** A connection to BACKEND through a real supabase-js client whose requests go to `network`. */
export function supabaseOverNetwork(network: FakeNetwork): ServerConnection {
  const connection = new ServerConnection(
    (server, fetchImpl) =>
      createClient(server.backendUrl, server.publishableKey, {
        auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
        global: { fetch: fetchImpl as typeof fetch },
        realtime: { transport: WebSocket as never },
      }),
    network.fetch,
  );
  connection.use({ backendUrl: BACKEND, publishableKey: 'pk-1' });
  return connection;
}

export function json(body: unknown, status = 200, headers: Record<string, string> = {}): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json', ...headers } });
}
