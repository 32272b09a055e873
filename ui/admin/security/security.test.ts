import { describe, expect, it, vi } from 'vitest';

import { adminErrorMessage } from '../forms/errors';
import {
  abandonEnrolment,
  beginEnrolment,
  changeMessage,
  FRESH_SIGN_IN_MESSAGE,
  NOT_RECORDED_MESSAGE,
  recordMfaChange,
  removeTwoStep,
  TOTP_OFF_MESSAGE,
  twoStepStatus,
  verifyEnrolment,
  type MfaAuth,
} from './mfa';
import { groupedSecret, QR_MAX_CHARS, qrImageUrl } from './qr';
import { pcRow, recoveryStatusOf } from './reads';
import {
  changeSentences,
  DEFAULT_SECURITY,
  formOf,
  securityErrors,
  securityRequest,
  securitySettingsOf,
  settingsOf,
  type SecurityForm,
} from './rules';
import { generatedCodes, recoveryStatusText } from './RecoveryCard';
import { pcChips, pcLastUsed } from './SecuritySection';

const FORM: SecurityForm = formOf(DEFAULT_SECURITY);
const FREE = { savedApprovedPcsOnly: false, thisPcApproved: true };

describe('the security settings', () => {
  it.each<[string, Partial<SecurityForm>, Partial<Record<keyof SecurityForm, string>>]>([
    ['the defaults', {}, {}],
    ['an idle time-out of 800 minutes with a 12-hour session', { idle_timeout_min: '800' }, {
      idle_timeout_min: 'The idle timeout cannot be longer than the maximum session (720 minutes).',
    }],
    ['an idle time-out of exactly the session', { idle_timeout_min: '720' }, {}],
    ['a day of idle time with a 24-hour session, typed with a comma', { idle_timeout_min: '1,440', session_max_hours: '24' }, {}],
    ['an idle time-out over a day', { idle_timeout_min: '1,441', session_max_hours: '72' }, {
      idle_timeout_min: 'Enter a whole number of minutes from 1 to 1,440.',
    }],
    ['a session of 73 hours', { session_max_hours: '73' }, { session_max_hours: 'Enter a whole number of hours from 1 to 72.' }],
    ['a session of 0 hours, and no idle check against it', { session_max_hours: '0', idle_timeout_min: '900' }, {
      session_max_hours: 'Enter a whole number of hours from 1 to 72.',
    }],
    ['a lockout after 2 wrong passwords', { lockout_threshold: '2' }, { lockout_threshold: 'Enter a whole number from 3 to 20.' }],
    ['a lockout written 5.0', { lockout_threshold: '5.0' }, { lockout_threshold: 'Enter a whole number from 3 to 20.' }],
    ['an upload limit of 1,025 MB', { upload_max_mb: '1,025' }, { upload_max_mb: 'Enter a whole number from 1 to 1,024.' }],
    ['an upload limit of 1,024 MB', { upload_max_mb: '1,024' }, {}],
    ['no file type', { allowed_types: [] }, { allowed_types: 'Choose at least one file type.' }],
  ])('%s', (_name, change, errors) => expect(securityErrors({ ...FORM, ...change }, FREE)).toEqual(errors));

  it.each<[string, boolean, boolean | null, boolean]>([
    ['switched on from a PC that is not approved', false, false, true],
    ['switched on from an approved PC', false, true, false],
    ['already on, on a PC that is not approved', true, false, false],
  ])('the approved-PCs rule %s is refused: %s', (_name, savedOn, approved, refused) => {
    const errors = securityErrors(
      { ...FORM, admin_approved_pcs_only: true },
      { savedApprovedPcsOnly: savedOn, thisPcApproved: approved ?? true },
    );
    expect(errors.admin_approved_pcs_only === 'Approve this PC for Admin sign-in first.').toBe(refused);
  });

  it('lists each change with the old value after "now", and sends the seven fields', () => {
    const next = settingsOf({
      ...FORM,
      lockout_threshold: '6',
      idle_timeout_min: '30',
      allow_copy: true,
      upload_max_mb: '1,000',
      allowed_types: ['png', 'pdf'],
    });
    expect(changeSentences(DEFAULT_SECURITY, next)).toEqual([
      'Lock an account after 6 wrong passwords (now 5).',
      'Sign out after 30 minutes of inactivity (now 15).',
      'Allow copying answer text: ON (now OFF).',
      'Refuse uploads larger than 1,000 MB (now 50 MB).',
      'Allow the file types PDF, PNG (now PDF, Word (.docx), Excel (.xlsx), PowerPoint (.pptx), Text (.txt), CSV, PNG, JPG).',
    ]);
    expect(changeSentences(DEFAULT_SECURITY, settingsOf(FORM))).toEqual([]);
    expect(securityRequest(next, 'audit')).toEqual({
      lockoutThreshold: 6,
      idleTimeoutMin: 30,
      sessionMaxHours: 12,
      allowCopy: true,
      uploadMaxMb: 1_000,
      allowedTypes: ['pdf', 'png'],
      adminApprovedPcsOnly: false,
      reason: 'audit',
    });
  });

  it('reads a row, taking the default for what is missing or out of range', () => {
    expect(securitySettingsOf(null)).toEqual(DEFAULT_SECURITY);
    expect(
      securitySettingsOf({ lockout_threshold: 99, idle_timeout_min: 30, allow_copy: 'yes', allowed_types: ['csv', 'pdf'], admin_approved_pcs_only: true }),
    ).toEqual({ ...DEFAULT_SECURITY, idle_timeout_min: 30, allowed_types: ['pdf', 'csv'], admin_approved_pcs_only: true });
    expect(securitySettingsOf({ allowed_types: ['pdf', 'exe'] }).allowed_types).toEqual(DEFAULT_SECURITY.allowed_types);
  });
});

describe('the QR picture', () => {
  const svg = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 29 29"><path d="M0 0h7v7H0z"/></svg>';
  const decoded = (url: string) => new TextDecoder().decode(Uint8Array.from(atob(url.split(',')[1]!), (c) => c.charCodeAt(0)));

  it.each<[string, string]>([
    ['plain SVG text', svg],
    ['the auth client’s data URL', `data:image/svg+xml;utf-8,${svg}`],
    ['a percent-encoded data URL', `data:image/svg+xml,${encodeURIComponent(svg)}`],
    ['a base64 data URL', `data:image/svg+xml;base64,${btoa(svg)}`],
    ['an XML declaration first', `<?xml version="1.0" encoding="UTF-8"?>\n${svg}\n`],
  ])('re-encodes %s as a base64 image URL', (_name, qr) => {
    const url = qrImageUrl(qr)!;
    expect(url.startsWith('data:image/svg+xml;base64,')).toBe(true);
    expect(decoded(url)).toContain(svg);
  });

  it.each<[string, unknown]>([
    ['an HTML page', '<html><body><svg></svg></body></html>'],
    ['a PNG data URL', 'data:image/png;base64,iVBORw0KGgo='],
    ['text that only mentions svg', 'this is not <svg'],
    ['an SVG that never ends', '<svg xmlns="http://www.w3.org/2000/svg"><path d="M0 0"/>'],
    ['a script element', '<script>alert(1)</script><svg></svg>'],
    ['an SVG of 200,001 characters', `<svg>${'x'.repeat(QR_MAX_CHARS - 10)}</svg>`],
    ['nothing', ''],
    ['not text', { qr: svg }],
    ['a base64 data URL of bytes that are not UTF-8', 'data:image/svg+xml;base64,/w=='],
  ])('refuses %s', (_name, qr) => expect(qrImageUrl(qr)).toBeNull());

  it('takes an SVG of exactly 200,000 characters', () => {
    const body = 'x'.repeat(QR_MAX_CHARS - '<svg></svg>'.length);
    expect(qrImageUrl(`<svg>${body}</svg>`)).not.toBeNull();
  });

  it('turns a script inside an SVG into picture bytes only, never markup', () => {
    const hostile = '<svg xmlns="http://www.w3.org/2000/svg"><script>parent.stolen = 1</script><rect/></svg>';
    const url = qrImageUrl(hostile)!;
    expect(url).toMatch(/^data:image\/svg\+xml;base64,[A-Za-z0-9+/=]+$/);
    expect(url).not.toContain('<');
  });

  it('groups the key in upper case by four', () => {
    expect(groupedSecret('jbswy3dpehpk3pxpjbswy3dpehpk3pxp')).toBe('JBSW Y3DP EHPK 3PXP JBSW Y3DP EHPK 3PXP');
    expect(groupedSecret('abcde')).toBe('ABCD E');
  });
});

/** An auth client's factors as the test sets them, recording every call. */
function fakeMfa(factors: Array<{ id: string; status: string; created_at?: string }>, overrides: Partial<Record<string, unknown>> = {}) {
  const calls: string[] = [];
  const svg = '<svg xmlns="http://www.w3.org/2000/svg"><rect/></svg>';
  const auth = {
    listFactors: async () => ({ data: { all: factors.map((f) => ({ factor_type: 'totp', ...f })), totp: [], phone: [] }, error: null }),
    unenroll: async ({ factorId }: { factorId: string }) => {
      calls.push(`unenroll ${factorId}`);
      return (overrides.unenroll as (() => unknown) | undefined)?.() ?? { data: { id: factorId }, error: null };
    },
    enroll: async (params: { issuer?: string }) => {
      calls.push(`enroll ${params.issuer}`);
      return (
        (overrides.enroll as (() => unknown) | undefined)?.() ?? {
          data: { id: 'new', type: 'totp', totp: { qr_code: `data:image/svg+xml;utf-8,${svg}`, secret: 'JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP', uri: 'otpauth://' } },
          error: null,
        }
      );
    },
    challengeAndVerify: async ({ code }: { code: string }) => {
      calls.push(`verify ${code}`);
      return code === '123456' ? { data: {}, error: null } : { data: null, error: { code: 'mfa_verification_failed', status: 422 } };
    },
  };
  return { auth: auth as unknown as MfaAuth, calls };
}

describe('two-step sign-in', () => {
  it('is off without a verified factor and on since the first verified one', async () => {
    expect(await twoStepStatus(fakeMfa([{ id: 'a', status: 'unverified' }]).auth)).toEqual({ on: false, since: null });
    const on = await twoStepStatus(fakeMfa([{ id: 'b', status: 'verified', created_at: '2026-12-01T04:00:00Z' }]).auth);
    expect(on).toEqual({ on: true, since: new Date('2026-12-01T04:00:00Z') });
  });

  it('removes unverified factors before enrolling with the display name as issuer, or Corvane', async () => {
    const { auth, calls } = fakeMfa([
      { id: 'old-1', status: 'unverified' },
      { id: 'old-2', status: 'unverified' },
    ]);
    const started = await beginEnrolment(auth, 'Brimwell AI');
    expect(calls).toEqual(['unenroll old-1', 'unenroll old-2', 'enroll Brimwell AI']);
    expect(started.factorId).toBe('new');
    expect(started.qrUrl.startsWith('data:image/svg+xml;base64,')).toBe(true);
    const again = fakeMfa([]);
    await beginEnrolment(again.auth, '  ');
    expect(again.calls).toEqual(['enroll Corvane']);
  });

  it('removes the new factor again when its QR picture is not an SVG', async () => {
    const { auth, calls } = fakeMfa([], {
      enroll: () => ({ data: { id: 'new', type: 'totp', totp: { qr_code: 'data:image/svg+xml;utf-8,<html></html>', secret: 'JBSWY3DPEHPK3PXP' } }, error: null }),
    });
    await expect(beginEnrolment(auth, 'Corvane')).rejects.toMatchObject({ code: 'BAD_RESPONSE' });
    expect(calls).toEqual(['enroll Corvane', 'unenroll new']);
  });

  it('says when authenticator apps are switched off on the server', async () => {
    const { auth } = fakeMfa([], { enroll: () => ({ data: null, error: { code: 'mfa_totp_enroll_not_enabled', status: 422 } }) });
    const failure = await beginEnrolment(auth, 'Corvane').catch((e: unknown) => e);
    expect(adminErrorMessage(failure)).toBe(TOTP_OFF_MESSAGE);
  });

  it('checks the code locally before verifying it', async () => {
    const { auth, calls } = fakeMfa([]);
    for (const code of ['12345', '1234567', '12a456', '']) {
      await expect(verifyEnrolment(auth, 'new', code)).rejects.toMatchObject({ code: 'MFA_FAILED' });
    }
    expect(calls).toEqual([]);
    await expect(verifyEnrolment(auth, 'new', '654321')).rejects.toMatchObject({ code: 'MFA_FAILED' });
    await verifyEnrolment(auth, 'new', '123456');
    expect(calls).toEqual(['verify 654321', 'verify 123456']);
    await abandonEnrolment(auth, 'new');
    expect(calls.at(-1)).toBe('unenroll new');
  });

  it('asks for a fresh sign-in when removing needs the 6-digit code', async () => {
    const { auth } = fakeMfa([{ id: 'v', status: 'verified' }], {
      unenroll: () => ({ data: null, error: { code: 'insufficient_aal', status: 403 } }),
    });
    const failure = await removeTwoStep(auth).catch((e: unknown) => e);
    expect(adminErrorMessage(failure)).toBe(FRESH_SIGN_IN_MESSAGE);
  });

  it('records the change and says so when the record fails', async () => {
    const rpc = vi.fn(async () => ({ error: null }));
    expect(await recordMfaChange(rpc, 'removed', 'lost phone')).toBe(true);
    expect(rpc).toHaveBeenCalledWith('log_mfa_change', { p_event: 'removed', p_reason: 'lost phone' });
    expect(await recordMfaChange(async () => ({ error: { message: 'permission denied' } }), 'enrolled')).toBe(false);
    expect(await recordMfaChange(() => Promise.reject(new TypeError('fetch failed')), 'enrolled')).toBe(false);
    expect(changeMessage('Done.', false)).toBe(`Done. ${NOT_RECORDED_MESSAGE}`);
    expect(changeMessage('Done.', true)).toBe('Done.');
  });
});

describe('PCs and recovery codes', () => {
  const pc = {
    device_id: 'a'.repeat(32),
    device_name: null,
    app_version: '1.4.0',
    last_seen: '2026-12-14T06:30:00Z',
    released_at: null,
    admin_login_allowed: true,
  };

  it('reads a PC with its chips and last use', () => {
    const row = pcRow(pc)!;
    expect(row.name).toBe('Unnamed PC');
    expect(pcChips(row, 'a'.repeat(32))).toEqual(['This PC', 'Approved for Admin sign-in']);
    expect(pcChips(pcRow({ ...pc, admin_login_allowed: false, released_at: '2026-12-01T00:00:00Z' })!, null)).toEqual(['Not approved', 'Released']);
    expect(pcLastUsed(row)).toBe('Last used 14-12-2026 12:00 IST');
    expect(pcLastUsed(pcRow({ ...pc, last_seen: null })!)).toBe('Not used yet');
    expect(pcRow({ ...pc, device_id: 'XYZ' })).toBeNull();
  });

  it('reads the status and the generated codes', () => {
    expect(recoveryStatusText(recoveryStatusOf({ total: 0, unused: 0, createdAt: null }))).toBe('No recovery codes yet.');
    expect(recoveryStatusText(recoveryStatusOf({ total: 10, unused: 7, createdAt: 1_765_700_000 }))).toBe(
      '7 of 10 recovery codes unused (made 14-12-2025).',
    );
    expect(() => recoveryStatusOf({ total: 10, unused: 11 })).toThrow();
    const codes = Array.from({ length: 10 }, (_, i) => `ABCD-EFGH-JKMN-PQR${i}`);
    expect(generatedCodes({ ok: true, codes })).toEqual(codes);
    expect(() => generatedCodes({ ok: true, codes: [] })).toThrow();
    expect(() => generatedCodes({ ok: true, codes: ['<b>x</b> y'] })).toThrow();
  });
});
