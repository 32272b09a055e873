// Types of the company server double for TypeScript tests.

export interface DoubleUser {
  id: string;
  username: string;
  displayName: string;
  role: 'user' | 'admin' | 'backup_admin';
  domainId: string | null;
  password: string;
  level2Password: string | null;
  disabled: boolean;
  locked: boolean;
  failedAttempts: number;
  needsNotice: boolean;
  needsEula: boolean;
  recoveryCodes: string[];
}

export interface NewDoubleUser {
  id?: string;
  username: string;
  displayName?: string;
  role?: 'user' | 'admin' | 'backup_admin';
  domainId?: string | null;
  password: string;
  level2Password?: string;
  needsNotice?: boolean;
  needsEula?: boolean;
  totp?: boolean;
  recoveryCodes?: string[];
}

export interface DoubleDevice {
  deviceId: string;
  deviceName: string;
  appVersion: string;
  osVersion: string;
  releasedAt: number | null;
  adminLoginAllowed: boolean;
  lastSeen: number | null;
}

export interface DoubleCall {
  method: string;
  path: string;
  search: string;
  headers: Record<string, string>;
  body: string | null;
}

export interface DoubleDatabase {
  name: string;
  /** The rows of the last statement; rejects with { code, message } for a database error. */
  query(text: string): Promise<Record<string, unknown>[]>;
  close(): Promise<void>;
}

export interface DoubleState {
  publishableKey: string;
  serviceKey: string | null;
  database: DoubleDatabase | null;
  authSettings: Record<string, unknown>;
  secret: Uint8Array;
  branding: Record<string, unknown>;
  tenantSettings: Record<string, unknown>;
  users: Map<string, DoubleUser>;
  devices: Map<string, DoubleDevice>;
  nonces: Set<string>;
  tables: Map<string, Record<string, unknown>[]>;
  rpcCalls: Array<{ name: string; args: Record<string, unknown>; userId: string }>;
  calls: DoubleCall[];
  overrides: Map<string, (request: Request) => Response | Promise<Response>>;
  now: () => number;
}

export interface CompanyServerDouble {
  state: DoubleState;
  handle(request: Request): Promise<Response>;
  addUser(user: NewDoubleUser): DoubleUser;
  userById(id: string): DoubleUser | null;
  broadcast(topic: string, event: string, payload: unknown): number;
  forceLogout(userId: string, reason?: string): number;
  releaseDevice(deviceId: string): number;
  totpCodeOf(username: string, seconds?: number): string | null;
  connectionCode(backendUrl: string): string;
}

export const SIGN_IN_FUNCTION: string;
export const SESSION_FUNCTION: string;
export const DEVICE_REGISTRATION_FUNCTION: string;
export const PC_MANAGEMENT_FUNCTION: string;
export const ALLOWED_SKEW_SECONDS: number;

export function createCompanyServer(options?: {
  publishableKey?: string;
  serviceKey?: string;
  database?: DoubleDatabase;
  authSettings?: Record<string, unknown>;
  secret?: Uint8Array;
  branding?: Record<string, unknown>;
  tenantSettings?: Record<string, unknown>;
}): CompanyServerDouble;

export function normaliseRecoveryCode(entry: string): string | null;
