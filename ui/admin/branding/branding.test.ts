import { describe, expect, it } from 'vitest';

import { currentBrandingOf, preparedLogoOf } from './calls';
import { chosenLogoText } from './pick';
import { chunk, concat, iend, idat, ihdr, png, SIGNATURE } from './png_test_support';
import {
  APP_NAME_ERROR,
  appNameError,
  brandingChanged,
  canApply,
  checkLogo,
  COMPANY_NAME_ERROR,
  companyNameError,
  LOGO_ERROR,
  logoVersionToSend,
  type BrandingForm,
  type CurrentBranding,
} from './rules';

describe('the app name', () => {
  it.each([
    ['Corvane', true],
    ['AB', true],
    ['Brimwell AI (QA)', true],
    ["R&D Assistant - O'Neil.2", true],
    ['कोर्वेन सहायक', true],
    ['కోర్వేన్', true],
    ['Ärzte Hilfe', true],
    ['A', false],
    ['x'.repeat(31), false],
    ['x'.repeat(30), true],
    [' Corvane', false],
    ['Corvane ', false],
    ['Corvane!', false],
    ['Cor/vane', false],
    ['Line\nbreak', false],
    ['.-.-', false],
    ['( )', false],
    ['CON', false],
    ['con.txt', false],
    ['CON.txt', false],
    ['Lpt9.Assistant', false],
    ['COM1', false],
    ['COM0', true],
    ['CONSOLE', true],
    ['Nul Assistant', true],
    ['My.CON', true],
    ['١٢٣', false],
    ['42', true],
  ])('%j accepted: %s', (name, accepted) => {
    expect(appNameError(name)).toBe(accepted ? null : APP_NAME_ERROR);
  });
});

describe('the company name', () => {
  it.each([
    ['Brimwell Pharma Ltd.', true],
    ['  Brimwell  ', true],
    ['', false],
    ['   ', false],
    ['x'.repeat(120), true],
    ['x'.repeat(121), false],
    ['Two\nlines', false],
  ])('%j accepted: %s', (name, accepted) => {
    expect(companyNameError(name)).toBe(accepted ? null : COMPANY_NAME_ERROR);
  });
});

describe('the logo rule', () => {
  const square = png(512, 512);

  it('takes the size from the header of a real PNG', () => {
    expect(checkLogo(square)).toEqual({ ok: true, width: 512, height: 512 });
    expect(checkLogo(png(1024, 600))).toEqual({ ok: true, width: 1024, height: 600 });
  });

  it.each([
    ['a 600 × 400 picture', () => png(600, 400)],
    ['a 511 × 1024 picture', () => png(511, 1024)],
    ['a 512 × 512 picture padded to 2.5 MB', () => png(512, 512, 2_621_440)],
    ['a file of one byte over 2 MB', () => png(512, 512, 2_097_153)],
    ['a file cut short', () => square.subarray(0, square.length - 20)],
    ['a file cut inside the image data', () => square.subarray(0, 100)],
    ['a file without IEND', () => square.subarray(0, square.length - 12)],
    ['bytes after IEND', () => concat(square, new Uint8Array([0]))],
    ['a chunk after IEND', () => concat(square, iend())],
    ['no PNG signature', () => concat(new Uint8Array([0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0, 0]), square.subarray(8))],
    ['IHDR not first', () => concat(SIGNATURE, idat(512, 512), ihdr(512, 512), iend())],
    ['a second IHDR', () => concat(SIGNATURE, ihdr(512, 512), ihdr(512, 512), idat(512, 512), iend())],
    ['a damaged header', () => {
      const bytes = square.slice();
      bytes[16 + 3] ^= 0x01; // the width, without mending the checksum
      return bytes;
    }],
    ['a width of zero', () => concat(SIGNATURE, ihdr(0, 512), iend())],
    ['a width beyond 2 147 483 647', () => concat(SIGNATURE, ihdr(0x80000000, 512), iend())],
    ['only the signature', () => SIGNATURE],
    ['nothing', () => new Uint8Array(0)],
  ])('refuses %s', (_, file) => {
    expect(checkLogo(file())).toEqual({ ok: false, error: LOGO_ERROR });
  });

  it('accepts a file of exactly 2 MB with other chunks before IEND', () => {
    const padded = png(512, 512, 2_097_152);
    expect(padded.length).toBe(2_097_152);
    expect(checkLogo(padded)).toEqual({ ok: true, width: 512, height: 512 });
    expect(checkLogo(concat(SIGNATURE, ihdr(800, 800), chunk('tEXt', new TextEncoder().encode('Title\0Logo')), idat(8, 8), iend()))).toMatchObject({ ok: true });
  });

  it('names the chosen file with its size in pixels', () => {
    expect(chosenLogoText({ fileName: 'logo.png', width: 1024, height: 512 })).toBe('logo.png · 1,024 × 512 pixels');
  });
});

describe('applying branding', () => {
  const current: CurrentBranding = {
    companyName: 'Brimwell',
    appDisplayName: 'Corvane',
    logoVersion: 3,
    previousAppName: null,
    hasPrevious: false,
    updatedAt: null,
  };
  const form = (patch: Partial<BrandingForm> = {}): BrandingForm => ({ appName: 'Corvane', companyName: 'Brimwell', logo: 'keep', chosen: null, ...patch });
  const chosen = { fileName: 'logo.png', width: 512, height: 512, bytes: new Uint8Array(1) };

  it.each([
    ['nothing changed', form(), false],
    ['only spaces around the company name', form({ companyName: ' Brimwell ' }), false],
    ['a new app name', form({ appName: 'Brimwell AI' }), true],
    ['a new company name', form({ companyName: 'Brimwell Pharma' }), true],
    ['an invalid app name', form({ appName: 'CON.app' }), false],
    ['an empty company name', form({ companyName: '' }), false],
    ['a new logo asked for but none chosen', form({ logo: 'upload' }), false],
    ['a new logo chosen', form({ logo: 'upload', chosen }), true],
    ['the built-in logo instead of the company logo', form({ logo: 'builtin' }), true],
  ])('%s: can apply %s', (_, typed, expected) => {
    expect(canApply(typed, current)).toBe(expected);
  });

  it('the built-in logo is no change while the built-in logo is in use', () => {
    expect(brandingChanged(form({ logo: 'builtin' }), { ...current, logoVersion: 0 })).toBe(false);
  });

  it.each([
    ['keep', null, 3],
    ['builtin', null, 0],
    ['upload', 4, 4],
  ] as const)('sends logo version for %s', (logo, prepared, sent) => {
    expect(logoVersionToSend(form({ logo, chosen }), current, prepared)).toBe(sent);
  });
});

describe('the server’s answers', () => {
  it('reads the branding row with the earlier app name', () => {
    const row = {
      company_name: 'Brimwell',
      app_display_name: 'Brimwell AI',
      logo_version: 2,
      previous: { companyName: 'Brimwell', appDisplayName: 'Corvane', logoVersion: 0 },
      updated_at: '2026-12-14T10:00:00Z',
    };
    expect(currentBrandingOf(row)).toMatchObject({ appDisplayName: 'Brimwell AI', logoVersion: 2, previousAppName: 'Corvane', hasPrevious: true });
    expect(currentBrandingOf({ ...row, previous: null })).toMatchObject({ previousAppName: null, hasPrevious: false });
    expect(() => currentBrandingOf({ ...row, logo_version: -1 })).toThrow();
  });

  const prepared = {
    logoVersion: 4,
    path: 'logo-v4.png',
    signedUploadUrl: 'https://x.example/storage/v1/object/upload/sign/branding/logo-v4.png?token=t',
    signedUploadToken: 't',
  };
  it.each([
    ['a path of another version', { path: 'logo-v5.png' }],
    ['a path outside the logo objects', { path: '../uploads/logo-v4.png' }],
    ['a version of 0', { logoVersion: 0, path: 'logo-v0.png' }],
    ['an upload address for another object', { signedUploadUrl: 'https://x.example/storage/v1/object/upload/sign/uploads/a.png?token=t' }],
    ['no token', { signedUploadToken: '' }],
  ])('refuses a prepared upload with %s', (_, patch) => {
    expect(() => preparedLogoOf({ ok: true, ...prepared, ...patch })).toThrow(expect.objectContaining({ code: 'BAD_RESPONSE' }));
  });

  it('takes a well-formed prepared upload', () => {
    expect(preparedLogoOf({ ok: true, ...prepared })).toEqual(prepared);
  });
});
