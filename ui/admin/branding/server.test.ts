// Branding against the company server on the platform stand-in: a new logo
// prepared, uploaded to the branding bucket with its signed token and
// applied; names changed with the logo kept; a logo that breaks the rule
// refused by the server too; and the earlier branding brought back.
import { describe, expect, it } from 'vitest';

import { fetchBranding } from '../../server/branding';
import {
  appOnPc,
  signInOnPc,
  testCompanyForFile,
} from '../../signin/test_support';
import { callAdmin, type AdminCall } from '../forms/calls';
import { adminErrorMessage } from '../forms/errors';
import { clientBrandingServer } from './calls';
import { png } from './png_test_support';
import { LOGO_ERROR } from './rules';

const company = testCompanyForFile();

async function signedIn() {
  const app = appOnPc();
  await signInOnPc(company(), app, 'admin');
  const connection = app.connection;
  const call: AdminCall = (fn, action, fields) => callAdmin(fn, action, fields, { connection });
  return { connection, branding: clientBrandingServer(() => connection.supabase(), call) };
}

const failure = (promise: Promise<unknown>) => promise.then(() => null, (error: unknown) => adminErrorMessage(error));

describe('company branding', () => {
  it('applies names and a new logo, refuses a logo that breaks the rule, and goes back', async () => {
    const { connection, branding } = await signedIn();
    const start = await branding.read();
    expect(start).toMatchObject({ appDisplayName: 'Corvane', companyName: 'Brimwell', logoVersion: 0 });

    // Names only, the built-in logo kept.
    await branding.apply({ appDisplayName: 'कोर्वेन सहायक', companyName: 'Brimwell Pharma', logoVersion: start.logoVersion });
    let now = await branding.read();
    expect(now).toMatchObject({ appDisplayName: 'कोर्वेन सहायक', companyName: 'Brimwell Pharma', logoVersion: 0, previousAppName: 'Corvane' });

    // A new logo: prepared, uploaded with the signed token, applied by its version.
    const prepared = await branding.prepareLogo();
    await branding.uploadLogo(prepared, png(512, 512));
    const applied = await branding.apply({ appDisplayName: 'Brimwell AI', companyName: 'Brimwell Pharma', logoVersion: prepared.logoVersion });
    expect(applied).toEqual({ logoVersion: prepared.logoVersion, appDisplayName: 'Brimwell AI' });
    const answer = await fetchBranding(connection);
    expect(answer).toMatchObject({ appDisplayName: 'Brimwell AI', logoVersion: prepared.logoVersion });
    expect(answer.logoUrl).toMatch(new RegExp(`${prepared.path}$`));

    // A picture the app would have refused is refused by the server as well.
    const wide = await branding.prepareLogo();
    await branding.uploadLogo(wide, png(600, 400));
    expect(await failure(branding.apply({ appDisplayName: 'Brimwell AI', companyName: 'Brimwell Pharma', logoVersion: wide.logoVersion }))).toBe(LOGO_ERROR);
    // A version that was never uploaded too.
    const empty = await branding.prepareLogo();
    expect(await failure(branding.apply({ appDisplayName: 'Brimwell AI', companyName: 'Brimwell Pharma', logoVersion: empty.logoVersion }))).toBe(LOGO_ERROR);

    now = await branding.read();
    expect(now).toMatchObject({ appDisplayName: 'Brimwell AI', logoVersion: prepared.logoVersion, previousAppName: 'कोर्वेन सहायक' });
    await branding.revert('Wrong logo');
    expect(await branding.read()).toMatchObject({ appDisplayName: 'कोर्वेन सहायक', logoVersion: 0, previousAppName: 'Brimwell AI' });
  });

  it('writes a logo only through the token prepared for it', async () => {
    const { branding } = await signedIn();
    const prepared = await branding.prepareLogo();
    const forged = { ...prepared, signedUploadToken: `${prepared.signedUploadToken}x` };
    await expect(branding.uploadLogo(forged, png(512, 512))).rejects.toMatchObject({ code: 'UPLOAD_FAILED' });
  });
});
