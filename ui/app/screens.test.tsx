// @vitest-environment jsdom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { unzlibSync } from 'fflate';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { setTransport } from '../bridge/invoke';
import { builtInLogoBase64Url } from './logo';
import { FirstStartScreen } from './screens/FirstStartScreen';
import { Shell, profileBadge } from './screens/Shell';
import { appStore, initialAppState, type Profile } from './state';
import { Banner, Dialog } from '../design';

let container: HTMLElement;

function mount(node: preact.ComponentChild) {
  container = document.createElement('div');
  document.body.append(container);
  act(() => render(node, container));
}

afterEach(() => {
  act(() => render(null, container));
  container.remove();
  appStore.set(initialAppState());
});

async function flush() {
  for (let i = 0; i < 5; i++) await act(async () => await Promise.resolve());
}

function type(input: HTMLInputElement, value: string) {
  input.value = value;
  act(() => {
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

describe('dialog', () => {
  it('moves focus in, keeps Tab inside, closes on Escape and returns focus', () => {
    const opener = document.createElement('button');
    document.body.append(opener);
    opener.focus();
    const onClose = vi.fn();
    mount(
      <Dialog title="Switch off" onClose={onClose} actions={<button type="button">Cancel</button>}>
        <input aria-label="Reason" />
      </Dialog>,
    );
    const dialog = container.querySelector('[role="dialog"]')!;
    expect(dialog.getAttribute('aria-labelledby')).toBe(container.querySelector('h2')!.id);
    expect(document.activeElement?.getAttribute('aria-label')).toBe('Reason');

    const cancel = container.querySelector<HTMLButtonElement>('.dialog__actions button')!;
    cancel.focus();
    const tab = new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true });
    dialog.dispatchEvent(tab);
    expect(tab.defaultPrevented).toBe(true);
    expect(document.activeElement?.getAttribute('aria-label')).toBe('Reason');

    dialog.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    expect(onClose).toHaveBeenCalledTimes(1);
    act(() => render(null, container));
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });
});

describe('first-start screen', () => {
  it('checks a pasted code with the host and shows the message of its failure', async () => {
    const calls: string[] = [];
    setTransport(async (input, init) => {
      calls.push(`${input} ${String(init.body)}`);
      return new Response(JSON.stringify('INVALID_CODE'), { status: 400 });
    });
    appStore.set({ phase: 'first_start', firstStartTab: 'signin' });
    mount(<FirstStartScreen />);
    expect(container.querySelector('[data-screen="first_start"]')).not.toBeNull();
    const input = container.querySelector<HTMLInputElement>('input')!;
    expect(container.querySelector(`label[for="${input.id}"]`)?.textContent).toContain('PC connection code');
    type(input, '  CRVC1-not-a-code ');
    act(() => {
      container.querySelector('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    });
    await flush();
    expect(calls).toEqual(['ipc://localhost/connection_parse {"code":"CRVC1-not-a-code"}']);
    expect(container.querySelector('[role="alert"]')?.textContent).toBe(
      'This PC connection code is not valid. Please ask your Admin for the current code.',
    );
  });

  it('shows the start message and switches tabs with the arrow keys', () => {
    appStore.set({ phase: 'first_start', firstStartTab: 'signin', firstStartMessage: 'Code problem' });
    mount(<FirstStartScreen />);
    expect(container.querySelector('.banner--error')?.textContent).toBe('Code problem');
    const selected = container.querySelector<HTMLElement>('[role="tab"][aria-selected="true"]')!;
    expect(selected.textContent).toBe('Connect this PC with a code');
    act(() => {
      selected.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true }));
    });
    expect(appStore.get()).toMatchObject({ firstStartTab: 'setup', firstStartMessage: null });
  });
});

describe('shell', () => {
  const user: Profile = { id: 'u', username: 'ravi', displayName: 'Ravi K', role: 'user', domainId: 'ENG' };

  it.each<[Profile | null, string | null]>([
    [user, 'Engineering, Maintenance & Projects'],
    [{ ...user, domainId: null }, null],
    [{ ...user, domainId: 'NOPE' }, null],
    [{ ...user, role: 'admin', domainId: null }, 'Administrator'],
    [{ ...user, role: 'backup_admin', domainId: 'QQV' }, 'QA / QC / Validation'],
    [null, null],
  ])('badge of %j is %s', (profile, text) => {
    expect(profileBadge(profile)?.text ?? null).toBe(text);
  });

  it('offers Admin Settings and the bell to administrators only', () => {
    appStore.set({ phase: 'app', profile: user });
    mount(<Shell />);
    const labels = () => [...container.querySelectorAll('nav .nav-link')].map((b) => b.textContent);
    expect(labels()).toEqual(['Home', 'Chat', 'History', 'General Settings', 'About']);
    expect(container.querySelector('.bell')).toBeNull();
    act(() => appStore.set({ profile: { ...user, role: 'admin', domainId: null } }));
    expect(labels()).toContain('Admin Settings');
    expect(container.querySelector('.bell')?.getAttribute('aria-label')).toBe('Notifications');
  });
});

describe('icons', () => {
  // Any of these becomes an empty box on a PC without a colour-emoji font.
  const pictographs = /\p{Extended_Pictographic}/u;

  it('draws the domain badge, the bell and the user menu as SVG, hidden beside their names', () => {
    const admin: Profile = { id: 'a', username: 'ravi', displayName: 'Ravi K', role: 'admin', domainId: 'ENG' };
    appStore.set({ phase: 'app', profile: admin });
    mount(<Shell />);
    const menu = container.querySelector<HTMLButtonElement>('.menu__button')!;
    act(() => menu.click());
    for (const place of ['.shell__badge', '.bell', '.menu__button']) {
      const icon = container.querySelector(`${place} svg`);
      expect(icon, place).not.toBeNull();
      expect(icon!.getAttribute('aria-hidden'), place).toBe('true');
    }
    expect(container.querySelector('.shell__badge')!.textContent).toBe('Engineering, Maintenance & Projects');
    expect(container.textContent).not.toMatch(pictographs);
  });

  it('closes banners with a drawn cross', () => {
    mount(<Banner kind="info" onDismiss={() => undefined}>Saved</Banner>);
    const close = container.querySelector('.banner__close')!;
    expect(close.getAttribute('aria-label')).toBe('Dismiss');
    expect(close.querySelector('svg')).not.toBeNull();
    expect(close.textContent).toBe('');
  });
});

describe('built-in logo', () => {
  it('is a 256-pixel RGBA PNG as unpadded base64url', () => {
    const text = builtInLogoBase64Url();
    expect(text).toMatch(/^[A-Za-z0-9_-]+$/);
    const bytes = Uint8Array.from(atob(text.replace(/-/g, '+').replace(/_/g, '/')), (c) => c.charCodeAt(0));
    expect([...bytes.subarray(0, 8)]).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    const view = new DataView(bytes.buffer);
    expect([view.getUint32(16), view.getUint32(20), bytes[24], bytes[25]]).toEqual([256, 256, 8, 6]);
    const idatLength = view.getUint32(33);
    const pixels = unzlibSync(bytes.subarray(41, 41 + idatLength));
    expect(pixels.length).toBe(256 * (256 * 4 + 1));
  });
});
