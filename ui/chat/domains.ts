// The domains a conversation can be held in, and a domain's policy, as the
// company server lists them; the built-in catalogue when it cannot be read.

import type { SupabaseClient } from '@supabase/supabase-js';

import { catalogueEntry, domainList, DOMAIN_ID_PATTERN, EXPORT_KINDS, type ExportKind } from '../catalogue/catalogue';

export interface DomainRow {
  id: string;
  name: string;
}

export interface DomainChoices {
  rows: DomainRow[];
  /** Where the rows came from: the company server, or the catalogue when it could not be read. */
  source: 'server' | 'catalogue';
}

export interface DomainPolicy {
  name: string;
  inScope: string[];
  exports: ExportKind[];
}

const MAX_NAME_CHARS = 120;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function domainRowOf(value: unknown): DomainRow | null {
  if (!isRecord(value)) return null;
  const { id, name } = value;
  if (typeof id !== 'string' || !DOMAIN_ID_PATTERN.test(id)) return null;
  if (typeof name !== 'string' || name.trim() === '' || name.length > MAX_NAME_CHARS) return null;
  return { id, name };
}

/** The switched-on domains in their order; the catalogue's when the server's list cannot be read. */
export async function readDomainChoices(client: SupabaseClient): Promise<DomainChoices> {
  try {
    const { data, error } = await client
      .from('domains')
      .select('id,name,sort_order')
      .eq('enabled', true)
      .order('sort_order', { ascending: true });
    if (error || !Array.isArray(data)) throw new Error('unreadable');
    const rows = data.map(domainRowOf);
    if (rows.some((row) => row === null)) throw new Error('unreadable');
    return { rows: rows as DomainRow[], source: 'server' };
  } catch {
    return { rows: domainList(), source: 'catalogue' };
  }
}

/** A policy from its `policy_json`, or null when it is not one. */
export function policyFrom(value: unknown): DomainPolicy | null {
  if (!isRecord(value)) return null;
  const { name, inScope, exports } = value;
  if (typeof name !== 'string' || name.trim() === '') return null;
  if (!Array.isArray(inScope) || !inScope.every((item) => typeof item === 'string')) return null;
  if (!Array.isArray(exports) || !exports.every((item) => typeof item === 'string')) return null;
  return {
    name,
    inScope: inScope.filter((item: string) => item.trim() !== ''),
    exports: EXPORT_KINDS.filter((kind) => exports.includes(kind)),
  };
}

/** The catalogue's policy of a domain, or null for an unknown id. */
export function cataloguePolicy(domainId: string | null): DomainPolicy | null {
  const entry = catalogueEntry(domainId);
  return entry ? { name: entry.name, inScope: [...entry.inScope], exports: [...entry.exports] } : null;
}

/**
 * The newest active policy of a domain on the company server; the
 * catalogue's when there is none or it cannot be read.
 */
export async function readDomainPolicy(client: SupabaseClient, domainId: string | null): Promise<DomainPolicy | null> {
  if (domainId === null || !DOMAIN_ID_PATTERN.test(domainId)) return null;
  try {
    const { data, error } = await client
      .from('domain_policies')
      .select('policy_json')
      .eq('domain_id', domainId)
      .eq('active', true)
      .order('created_at', { ascending: false })
      .limit(1)
      .maybeSingle();
    const policy = error || !isRecord(data) ? null : policyFrom(data.policy_json);
    return policy ?? cataloguePolicy(domainId);
  } catch {
    return cataloguePolicy(domainId);
  }
}
