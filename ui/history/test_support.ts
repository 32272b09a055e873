// Helpers for the tests of History and Home: a real Supabase client behind the
// app's server connection (and its request rule), talking to a company server whose REST answers the test gives per table,
// and read functions whose answers the test settles one by one.

import type { SupabaseClient } from '@supabase/supabase-js';

import { fakeNetwork, supabaseOverNetwork } from '../server/test_support';

export interface RestRequest {
  method: string;
  /** The table or function after /rest/v1/. */
  path: string;
  params: URLSearchParams;
  body: unknown;
}

export interface RestAnswer {
  status?: number;
  body: unknown;
}

export interface FakeRest {
  client: SupabaseClient;
  requests: RestRequest[];
}

/** A Supabase client made the way the app makes it, over a network where `answer` plays the REST interface. */
export function fakeRest(answer: (request: RestRequest) => RestAnswer | Promise<RestAnswer>): FakeRest {
  const requests: RestRequest[] = [];
  const network = fakeNetwork(async (url, init) => {
    const parsed = new URL(url);
    const request: RestRequest = {
      method: init.method ?? 'GET',
      path: parsed.pathname.replace(/^\/rest\/v1\//, ''),
      params: parsed.searchParams,
      body: typeof init.body === 'string' ? JSON.parse(init.body) : null,
    };
    requests.push(request);
    const reply = await answer(request);
    return new Response(JSON.stringify(reply.body), {
      status: reply.status ?? 200,
      headers: { 'content-type': 'application/json' },
    });
  });
  const connection = supabaseOverNetwork(network);
  return { client: connection.supabase(), requests };
}

/** A promise the test settles when it chooses. */
export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

/** Lets pending promise callbacks run. */
export async function settle(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await Promise.resolve();
}
