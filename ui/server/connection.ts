// The connection to the company server: the current backend address and key,
// the one Supabase client made for them, and the fetch every request uses.

import { createClient, type SupabaseClient } from '@supabase/supabase-js';

import { host, type Connection } from '../bridge/commands';
import { AppError } from '../bridge/errors';
import { createGuardedFetch, httpsOrigin, type GuardedFetch } from './request_rule';

/** Where the auth client keeps its session: the host's sealed session store. */
export interface SessionStore {
  sessionGet(key: string): Promise<string | null>;
  sessionSet(key: string, value: string): Promise<null>;
  sessionRemove(key: string): Promise<null>;
}

export function hostSessionStorage(store: SessionStore) {
  return {
    getItem: (key: string) => store.sessionGet(key),
    setItem: async (key: string, value: string) => {
      await store.sessionSet(key, value);
    },
    removeItem: async (key: string) => {
      await store.sessionRemove(key);
    },
  };
}

export type ClientFactory = (connection: Connection, fetchImpl: GuardedFetch) => SupabaseClient;

export function defaultClientFactory(sessions: SessionStore = host): ClientFactory {
  return (connection, fetchImpl) =>
    createClient(connection.backendUrl, connection.publishableKey, {
      auth: {
        storage: hostSessionStorage(sessions),
        persistSession: true,
        autoRefreshToken: true,
        detectSessionInUrl: false,
      },
      global: { fetch: fetchImpl as typeof fetch },
    });
}

/** A backend address in canonical form: an https origin equal to its own serialisation. */
export function isCanonicalBackendUrl(address: string): boolean {
  return httpsOrigin(address) === address;
}

export class ServerConnection {
  private connection: Connection | null = null;
  private origin: string | null = null;
  private client: SupabaseClient | null = null;
  /** The request-rule fetch: only to the current connection's origin. */
  readonly fetch: GuardedFetch;

  constructor(
    private readonly factory: ClientFactory = defaultClientFactory(),
    fetchImpl?: typeof fetch,
  ) {
    this.fetch = createGuardedFetch(() => this.origin, fetchImpl);
  }

  /** Makes a connection current; the client is kept while address and key stay the same. */
  use(connection: Connection): void {
    if (!isCanonicalBackendUrl(connection.backendUrl) || connection.publishableKey.trim() === '') {
      throw new AppError('NOT_ALLOWED');
    }
    const same =
      this.connection !== null &&
      this.connection.backendUrl === connection.backendUrl &&
      this.connection.publishableKey === connection.publishableKey;
    if (!same) this.drop();
    this.connection = { backendUrl: connection.backendUrl, publishableKey: connection.publishableKey };
    this.origin = connection.backendUrl;
  }

  /** Forgets the connection and its client; automatic refresh and channels stop. */
  drop(): void {
    const client = this.client;
    this.client = null;
    this.connection = null;
    this.origin = null;
    if (client) {
      void client.auth.stopAutoRefresh().catch(() => undefined);
      void client.removeAllChannels().catch(() => undefined);
    }
  }

  current(): Connection | null {
    return this.connection;
  }

  /** The connection, or NOT_ACTIVATED when there is none. */
  require(): Connection {
    if (!this.connection) throw new AppError('NOT_ACTIVATED');
    return this.connection;
  }

  /** The Supabase client of the current connection, made on first use. */
  supabase(): SupabaseClient {
    const connection = this.require();
    this.client ??= this.factory(connection, this.fetch);
    return this.client;
  }

  /** The access token of the stored session, or null when nobody is signed in. */
  async accessToken(): Promise<string | null> {
    if (!this.connection) return null;
    try {
      const { data } = await this.supabase().auth.getSession();
      return data.session?.access_token ?? null;
    } catch {
      return null;
    }
  }
}

/** The connection of this window. */
export const server = new ServerConnection();
