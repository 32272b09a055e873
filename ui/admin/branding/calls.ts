// The branding on the company server: the `branding` row, the logo's upload
// through a signed token, and the admin-settings actions that apply the
// branding or bring back the earlier one.

import type { SupabaseClient } from '@supabase/supabase-js';

import { AppError } from '../../bridge/errors';
import { callAdmin, loadFailed, type AdminCall } from '../forms/calls';
import { momentOf } from '../time';
import type { CurrentBranding } from './rules';

export const BRANDING_BUCKET = 'branding';
export const UPLOAD_FAILED_MESSAGE = 'The logo could not be uploaded to your company server. Check your network and try again.';

const LOGO_PATH = /^logo-v([1-9][0-9]{0,9})\.png$/;

/** The branding row as the section shows it; null fields of an older server read as none. */
export function currentBrandingOf(row: unknown): CurrentBranding {
  if (typeof row !== 'object' || row === null) throw new AppError('BAD_RESPONSE');
  const r = row as Record<string, unknown>;
  const version = r.logo_version;
  if (typeof r.company_name !== 'string' || typeof r.app_display_name !== 'string') throw new AppError('BAD_RESPONSE');
  if (typeof version !== 'number' || !Number.isSafeInteger(version) || version < 0) throw new AppError('BAD_RESPONSE');
  const previous = typeof r.previous === 'object' && r.previous !== null && !Array.isArray(r.previous) ? (r.previous as Record<string, unknown>) : null;
  const previousName = previous && typeof previous.appDisplayName === 'string' ? previous.appDisplayName : null;
  return {
    companyName: r.company_name,
    appDisplayName: r.app_display_name,
    logoVersion: version,
    previousAppName: previousName,
    hasPrevious: previous !== null,
    updatedAt: momentOf(r.updated_at),
  };
}

export interface PreparedLogo {
  logoVersion: number;
  path: string;
  signedUploadUrl: string;
  signedUploadToken: string;
}

/** The answer of `prepareLogoUpload`, field by field; the path must be the version's object. */
export function preparedLogoOf(answer: Record<string, unknown>): PreparedLogo {
  const { logoVersion, path, signedUploadUrl, signedUploadToken } = answer;
  if (typeof logoVersion !== 'number' || !Number.isSafeInteger(logoVersion) || logoVersion < 1) throw new AppError('BAD_RESPONSE');
  if (typeof path !== 'string' || LOGO_PATH.exec(path)?.[1] !== String(logoVersion)) throw new AppError('BAD_RESPONSE');
  if (typeof signedUploadUrl !== 'string' || !signedUploadUrl.includes(`/${BRANDING_BUCKET}/${path}`)) throw new AppError('BAD_RESPONSE');
  if (typeof signedUploadToken !== 'string' || signedUploadToken === '' || signedUploadToken.length > 4_096) {
    throw new AppError('BAD_RESPONSE');
  }
  return { logoVersion, path, signedUploadUrl, signedUploadToken };
}

/** The answer of `applyBranding` and `revertBranding`. */
export function appliedOf(answer: Record<string, unknown>): { logoVersion: number; appDisplayName: string } {
  const { logoVersion, appDisplayName } = answer;
  if (typeof logoVersion !== 'number' || !Number.isSafeInteger(logoVersion) || logoVersion < 0) throw new AppError('BAD_RESPONSE');
  if (typeof appDisplayName !== 'string' || appDisplayName === '') throw new AppError('BAD_RESPONSE');
  return { logoVersion, appDisplayName };
}

export interface BrandingServer {
  read(): Promise<CurrentBranding>;
  prepareLogo(): Promise<PreparedLogo>;
  /** Writes the logo to the prepared path; any failure is UPLOAD_FAILED. */
  uploadLogo(prepared: PreparedLogo, bytes: Uint8Array): Promise<void>;
  apply(fields: { appDisplayName: string; companyName: string; logoVersion: number }): Promise<{ logoVersion: number; appDisplayName: string }>;
  revert(reason: string): Promise<{ logoVersion: number; appDisplayName: string }>;
}

export function uploadFailed(): AppError {
  return new AppError('UPLOAD_FAILED', UPLOAD_FAILED_MESSAGE);
}

/** The branding through the app's Supabase client and the administrators' function. */
export function clientBrandingServer(client: () => SupabaseClient, call: AdminCall = callAdmin): BrandingServer {
  return {
    async read() {
      let answer: { data: unknown; error: unknown };
      try {
        answer = await client().from('branding').select('company_name,app_display_name,logo_version,previous,updated_at').limit(1).maybeSingle();
      } catch {
        throw loadFailed();
      }
      if (answer.error || answer.data === null) throw loadFailed();
      return currentBrandingOf(answer.data);
    },
    async prepareLogo() {
      return preparedLogoOf(await call('admin-settings', 'prepareLogoUpload'));
    },
    async uploadLogo(prepared, bytes) {
      let failed: unknown;
      try {
        const { error } = await client()
          .storage.from(BRANDING_BUCKET)
          .uploadToSignedUrl(prepared.path, prepared.signedUploadToken, bytes, { contentType: 'image/png', upsert: false });
        failed = error;
      } catch (error) {
        failed = error ?? true;
      }
      if (failed) throw uploadFailed();
    },
    async apply(fields) {
      return appliedOf(await call('admin-settings', 'applyBranding', fields));
    },
    async revert(reason) {
      return appliedOf(await call('admin-settings', 'revertBranding', { reason }));
    },
  };
}
