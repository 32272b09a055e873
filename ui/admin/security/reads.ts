// What Security reads: the company's security settings, the PCs, this PC's
// id, and the administrator's recovery codes.

import type { SupabaseClient } from '@supabase/supabase-js';

import { host } from '../../bridge/commands';
import { callAdmin, loadFailed, readAllRows, type AdminCall } from '../forms/calls';
import { momentOf } from '../time';
import { securitySettingsOf, type SecuritySettings } from './rules';

export const PC_LIMIT = 500;
export const UNNAMED_PC = 'Unnamed PC';

export interface PcRow {
  deviceId: string;
  name: string;
  appVersion: string | null;
  lastSeen: Date | null;
  released: boolean;
  approved: boolean;
}

export function pcRow(value: unknown): PcRow | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.device_id !== 'string' || !/^[0-9a-f]{32}$/.test(v.device_id)) return null;
  if (typeof v.admin_login_allowed !== 'boolean') return null;
  const name = typeof v.device_name === 'string' && v.device_name.trim() !== '' ? v.device_name : UNNAMED_PC;
  return {
    deviceId: v.device_id,
    name,
    appVersion: typeof v.app_version === 'string' && v.app_version !== '' ? v.app_version : null,
    lastSeen: momentOf(v.last_seen),
    released: v.released_at !== null && v.released_at !== undefined,
    approved: v.admin_login_allowed,
  };
}

export interface RecoveryStatus {
  total: number;
  unused: number;
  createdAt: Date | null;
}

export function recoveryStatusOf(answer: Record<string, unknown>): RecoveryStatus {
  const count = (v: unknown) => (typeof v === 'number' && Number.isSafeInteger(v) && v >= 0 ? v : null);
  const total = count(answer.total);
  const unused = count(answer.unused);
  if (total === null || unused === null || unused > total) throw loadFailed();
  return { total, unused, createdAt: momentOf(answer.createdAt) };
}

export interface SecurityData {
  settings: SecuritySettings;
  pcs: PcRow[];
  thisDeviceId: string | null;
}

export interface SecurityReads {
  load(): Promise<SecurityData>;
  recovery(): Promise<RecoveryStatus>;
}

export function clientSecurityReads(
  client: () => SupabaseClient,
  deviceId: () => Promise<string> = async () => (await host.deviceInfo()).deviceId,
  call: AdminCall = callAdmin,
): SecurityReads {
  return {
    async load() {
      const [settings, pcs, thisDeviceId] = await Promise.all([
        readAllRows<Record<string, unknown>>((a, b) =>
          client()
            .from('tenant_settings')
            .select('lockout_threshold,idle_timeout_min,session_max_hours,allow_copy,upload_max_mb,allowed_types,admin_approved_pcs_only')
            .range(a, b),
        ),
        (async () => {
          const { data, error } = await client()
            .from('devices')
            .select('device_id,device_name,app_version,last_seen,released_at,admin_login_allowed')
            .order('last_seen', { ascending: false, nullsFirst: false })
            .order('device_id')
            .limit(PC_LIMIT);
          if (error || !Array.isArray(data)) throw loadFailed();
          return data.map(pcRow).filter((pc): pc is PcRow => pc !== null);
        })().catch(() => {
          throw loadFailed();
        }),
        deviceId().catch(() => null),
      ]);
      return { settings: securitySettingsOf(settings[0] ?? null), pcs, thisDeviceId };
    },
    async recovery() {
      return recoveryStatusOf(await call('admin-users', 'recoveryStatus'));
    },
  };
}
