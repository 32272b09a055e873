// @vitest-environment jsdom
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { appStore, initialAppState } from '../../app/state';
import { refusalFrom } from '../../server/functions';
import { button, dialog, field, flush, mount, press, type, unmountAll } from '../test_support';
import { BrandingSection, NO_EARLIER_BRANDING, NOTHING_CHANGED, APPLIED_MESSAGE } from './BrandingSection';
import { uploadFailed, type BrandingServer, type PreparedLogo } from './calls';
import type { LogoPickHost } from './pick';
import { png } from './png_test_support';
import { APP_NAME_ERROR, LOGO_ERROR, type CurrentBranding } from './rules';

afterEach(() => {
  unmountAll();
  appStore.set(initialAppState());
});

const CURRENT: CurrentBranding = {
  companyName: 'Brimwell',
  appDisplayName: 'Corvane',
  logoVersion: 3,
  previousAppName: 'Brimwell AI',
  hasPrevious: true,
  updatedAt: new Date('2026-12-14T10:00:00Z'),
};

const PREPARED: PreparedLogo = { logoVersion: 4, path: 'logo-v4.png', signedUploadUrl: 'https://x/branding/logo-v4.png', signedUploadToken: 'tok' };

function fakeServer(current: CurrentBranding = CURRENT) {
  const log: string[] = [];
  const uploads: Uint8Array[] = [];
  const server = {
    current,
    read: vi.fn(async () => server.current),
    prepareLogo: vi.fn(async () => {
      log.push('prepare');
      return PREPARED;
    }),
    uploadLogo: vi.fn(async (_prepared: PreparedLogo, bytes: Uint8Array) => {
      log.push('upload');
      uploads.push(bytes);
    }),
    apply: vi.fn(async (fields: { appDisplayName: string; companyName: string; logoVersion: number }) => {
      log.push('apply');
      return { logoVersion: fields.logoVersion, appDisplayName: fields.appDisplayName };
    }),
    revert: vi.fn(async () => ({ logoVersion: 0, appDisplayName: 'Brimwell AI' })),
  };
  return { server: server as BrandingServer & typeof server, log, uploads };
}

/** The host's open panel answering one file with these bytes. */
function pickHost(fileName: string, bytes: Uint8Array | null): LogoPickHost & { released: string[] } {
  const released: string[] = [];
  return {
    released,
    uploadPick: async () => (bytes ? { handle: 'a'.repeat(32), fileName, sizeBytes: bytes.length } : null),
    uploadRead: async (_handle, offset, length) => bytes!.slice(offset, offset + length),
    uploadRelease: async (handle) => {
      released.push(handle);
      return null;
    },
  };
}

async function section(server: BrandingServer, host: LogoPickHost = pickHost('x.png', null), refresh = vi.fn(async () => null)) {
  const root = mount(<BrandingSection branding={server} pickHost={host} currentLogo={async () => 'data:image/png;base64,CURRENT'} refresh={refresh} />);
  await flush();
  return { root, refresh };
}

const applyButton = (root: HTMLElement) => button(root, 'Apply branding');
const choose = (root: HTMLElement, label: string) =>
  act(() => [...root.querySelectorAll<HTMLInputElement>('input[type=radio]')].find((r) => r.parentElement?.textContent === label)!.click());
const preview = (root: HTMLElement) => root.querySelector('[data-branding-preview]')!;

describe('company branding', () => {
  it('offers nothing to apply until something changed, and refuses a bad app name before sending', async () => {
    const { server } = fakeServer();
    const { root } = await section(server);
    expect(applyButton(root).disabled).toBe(true);
    expect(root.textContent).toContain(NOTHING_CHANGED);
    expect(root.textContent).toContain('Last changed 14-12-2026 15:30 IST.');

    type(root, 'App name', 'CON.assistant');
    expect(root.textContent).toContain(APP_NAME_ERROR);
    expect(applyButton(root).disabled).toBe(true);
    expect(preview(root).textContent).toContain('CON.assistant');

    type(root, 'App name', 'Brimwell AI');
    expect(root.textContent).not.toContain(APP_NAME_ERROR);
    expect(applyButton(root).disabled).toBe(false);
    expect(preview(root).textContent).toContain('Brimwell AI');
  });

  it('uploads a new logo with the prepared token before applying its version, and shows it in the preview', async () => {
    const { server, log, uploads } = fakeServer();
    const logo = png(640, 512);
    const host = pickHost('brimwell.png', logo);
    const { root, refresh } = await section(server, host);

    choose(root, 'Upload a new logo');
    expect(root.textContent).toContain('No file chosen');
    expect(applyButton(root).disabled).toBe(true);
    press(root, 'Choose PNG');
    await flush();
    expect(root.querySelector('[data-branding-file]')!.textContent).toBe('brimwell.png · 640 × 512 pixels');
    expect(host.released).toHaveLength(1);
    expect(preview(root).querySelector('img')!.getAttribute('src')).toMatch(/^data:image\/png;base64,iVBORw0KGgo/);

    type(root, 'Company name', '  Brimwell Pharma  ');
    press(root, 'Apply branding');
    await flush();
    expect(log).toEqual(['prepare', 'upload', 'apply']);
    expect(Buffer.from(uploads[0]!).equals(Buffer.from(logo))).toBe(true);
    expect(server.apply).toHaveBeenCalledWith({ appDisplayName: 'Corvane', companyName: 'Brimwell Pharma', logoVersion: 4 });
    expect(appStore.get().toasts.map((t) => t.text)).toContain(APPLIED_MESSAGE);
    expect(refresh).toHaveBeenCalled();
  });

  it('refuses a picture that breaks the logo rule and keeps Apply off', async () => {
    const { server } = fakeServer();
    const { root } = await section(server, pickHost('wide.png', png(600, 400)));
    choose(root, 'Upload a new logo');
    press(root, 'Choose PNG');
    await flush();
    expect(root.textContent).toContain(LOGO_ERROR);
    expect(root.textContent).toContain('No file chosen');
    expect(applyButton(root).disabled).toBe(true);
  });

  it('applies nothing when the upload fails, and says so', async () => {
    const { server } = fakeServer();
    server.uploadLogo.mockRejectedValueOnce(uploadFailed());
    const { root } = await section(server, pickHost('logo.png', png(512, 512)));
    choose(root, 'Upload a new logo');
    press(root, 'Choose PNG');
    await flush();
    press(root, 'Apply branding');
    await flush();
    expect(server.apply).not.toHaveBeenCalled();
    expect(root.textContent).toContain('The logo could not be uploaded to your company server. Check your network and try again.');
    expect(field(root, 'App name').disabled).toBe(false);
  });

  it.each([
    ['Keep the current logo', 'New Name', 3],
    ['Use the Corvane App logo', 'Corvane', 0],
  ])('%s sends logo version %s', async (choice, appName, version) => {
    const { server } = fakeServer();
    const { root } = await section(server);
    choose(root, choice);
    type(root, 'App name', appName);
    press(root, 'Apply branding');
    await flush();
    expect(server.prepareLogo).not.toHaveBeenCalled();
    expect(server.apply).toHaveBeenCalledWith({ appDisplayName: appName, companyName: 'Brimwell', logoVersion: version });
  });

  it('shows the server’s own refusal and keeps the form', async () => {
    const { server } = fakeServer();
    server.apply.mockRejectedValueOnce(refusalFrom(400, JSON.stringify({ error: { code: 'BAD_REQUEST', message: LOGO_ERROR } })));
    const { root } = await section(server);
    type(root, 'App name', 'Brimwell AI');
    press(root, 'Apply branding');
    await flush();
    expect(root.querySelector('.banner')?.textContent).toContain(LOGO_ERROR);
    expect(field(root, 'App name').value).toBe('Brimwell AI');
  });
});

describe('going back', () => {
  it('names the earlier app name and asks a reason of at least 3 characters', async () => {
    const { server } = fakeServer();
    const { root, refresh } = await section(server);
    expect(root.textContent).toContain('Brings back the branding from before the last change (app name “Brimwell AI”).');
    press(root, 'Go back to the earlier branding');
    const confirm = dialog('Go back to the earlier branding')!;
    type(confirm, 'Reason', 'ok');
    press(confirm, 'Go back');
    await flush();
    expect(server.revert).not.toHaveBeenCalled();
    type(confirm, 'Reason', 'Wrong logo');
    press(confirm, 'Go back');
    await flush();
    expect(server.revert).toHaveBeenCalledWith('Wrong logo');
    expect(refresh).toHaveBeenCalled();
    expect(dialog('Go back to the earlier branding')).toBeNull();
  });

  it('is not offered without earlier branding', async () => {
    const { server } = fakeServer({ ...CURRENT, hasPrevious: false, previousAppName: null });
    const { root } = await section(server);
    expect(root.textContent).toContain(NO_EARLIER_BRANDING);
    expect(button(root, 'Go back to the earlier branding').disabled).toBe(true);
  });
});
