// @vitest-environment jsdom
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { appStore, initialAppState } from '../app/state';
import { settle } from '../history/test_support';
import { AboutScreen } from './AboutScreen';
import { HOST_PARTS, INTERFACE_PARTS } from './about_texts';
import { EXPORT_FONT_CHOICES, exportFontKey, fontOfStored, readExportFont, saveExportFont, type FontStorage } from '../documents/export/export_font';
import { FONT_NOT_SAVED, SettingsScreen } from './SettingsScreen';

const uiRoot = join(dirname(fileURLToPath(import.meta.url)), '..');

class MemoryStorage implements FontStorage {
  readonly items = new Map<string, string>();
  refuseWrites = false;
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    if (this.refuseWrites) throw new DOMException('full', 'QuotaExceededError');
    this.items.set(key, value);
  }
}

const expectedKey = (profileId: string) =>
  `crv.exportFont.v2.${createHash('sha256').update(`crv-export-font|${profileId}`).digest('hex').slice(0, 32)}`;

describe('the font for created files', () => {
  it('is kept under the hashed key of the profile, never the id itself', async () => {
    const id = '6f1c1f7e-8d2a-4b8e-9a51-0c6b2f1d9e11';
    expect(await exportFontKey(id)).toBe(expectedKey(id));
    expect(await exportFontKey('other')).not.toBe(await exportFontKey(id));
    const storage = new MemoryStorage();
    expect(await saveExportFont(id, 'Georgia', storage)).toBe(true);
    expect([...storage.items]).toEqual([[expectedKey(id), 'Georgia']]);
    expect(await readExportFont(id, storage)).toBe('Georgia');
    expect(await readExportFont('someone-else', storage)).toBe('Calibri');
  });

  it.each<[string | null, string]>([
    [null, 'Calibri'],
    ['Courier New', 'Courier New'],
    ['Segoe UI', 'Segoe UI'],
    ['georgia', 'Calibri'],
    [' Arial', 'Calibri'],
    ['Comic Sans MS', 'Calibri'],
    ['', 'Calibri'],
  ])('a stored %j reads as %j', (stored, font) => expect(fontOfStored(stored)).toBe(font));

  it('refuses a font outside the choices and survives a storage that fails', async () => {
    const storage = new MemoryStorage();
    expect(await saveExportFont('p', 'Wingdings', storage)).toBe(false);
    expect(storage.items.size).toBe(0);
    storage.refuseWrites = true;
    expect(await saveExportFont('p', 'Arial', storage)).toBe(false);
    expect(await saveExportFont('p', 'Arial', null)).toBe(false);
    expect(await readExportFont('p', null)).toBe('Calibri');
    const broken: FontStorage = { getItem: () => { throw new Error('denied'); }, setItem: () => undefined };
    expect(await readExportFont('p', broken)).toBe('Calibri');
  });
});

let container: HTMLElement | undefined;

function mount(node: preact.ComponentChild): HTMLElement {
  const mounted = document.createElement('div');
  document.body.append(mounted);
  act(() => render(node, mounted));
  container = mounted;
  return mounted;
}

async function flush() {
  await act(async () => {
    await settle(20);
    await new Promise((resolve) => setTimeout(resolve, 0));
    await settle(20);
  });
}

beforeEach(() => {
  appStore.set({ ...initialAppState(), phase: 'app', route: 'settings', profile: { id: 'user-1', username: 'asha', displayName: 'Asha', role: 'user', domainId: 'QQV' } });
});

afterEach(() => {
  if (container) {
    const mounted = container;
    act(() => render(null, mounted));
    mounted.remove();
    container = undefined;
  }
  appStore.set(initialAppState());
});

describe('General Settings', () => {
  it('lists the keyboard shortcuts and opens About', () => {
    const container = mount(<SettingsScreen fontStorage={new MemoryStorage()} />);
    expect(container.querySelector('h1')?.textContent).toBe('General Settings');
    expect([...container.querySelectorAll('h2')].map((h) => h.textContent)).toEqual([
      'Text size', 'Display and sound', 'Keyboard shortcuts', 'About', 'Font for created files',
    ]);
    const table = container.querySelector('table')!;
    expect([...table.querySelectorAll('th')].map((th) => th.textContent)).toEqual(['Keys', 'Action']);
    const rows = [...table.querySelectorAll('tbody tr')].map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent));
    expect(rows[0]).toEqual(['Tab / Shift+Tab', 'Move to the next / previous control (buttons too when Keyboard navigation is on in System Settings)']);
    expect(rows.map((row) => row[0])).toEqual(['Tab / Shift+Tab', 'Enter or Space', 'Esc', 'Esc', 'Left / Right arrow', 'Enter', 'Command ⌘ + V']);
    expect(container.textContent).toContain('High-contrast mode');
    expect(container.textContent).toContain('Notification sounds');

    const open = [...container.querySelectorAll('button')].find((b) => b.textContent === 'Open About')!;
    act(() => open.click());
    expect(appStore.get().route).toBe('about');
  });

  it('shows the person’s stored font, saves a new choice, and says so when it cannot be kept', async () => {
    const storage = new MemoryStorage();
    storage.items.set(expectedKey('user-1'), 'Cambria');
    const container = mount(<SettingsScreen fontStorage={storage} />);
    const select = container.querySelector<HTMLSelectElement>('[data-testid="export-font"]')!;
    // The key is hashed by the platform's crypto, which answers in its own time.
    await vi.waitFor(() => expect(select.disabled).toBe(false));
    expect(select.value).toBe('Cambria');
    expect([...select.options].map((o) => o.value)).toEqual([...EXPORT_FONT_CHOICES]);
    expect(container.textContent).toContain(
      'Used for the Word, Excel, PowerPoint, PDF, chart and drawing files you create in the chat. PDF files use a similar built-in font. Only for you.',
    );

    select.value = 'Verdana';
    act(() => {
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await vi.waitFor(() => expect(storage.items.get(expectedKey('user-1'))).toBe('Verdana'));

    storage.refuseWrites = true;
    select.value = 'Tahoma';
    act(() => {
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await vi.waitFor(() => expect(container.querySelector('[role="alert"]')?.textContent).toBe(FONT_NOT_SAVED));
    expect(select.value).toBe('Verdana');
    expect(storage.items.get(expectedKey('user-1'))).toBe('Verdana');
  });
});

describe('About', () => {
  it('shows the version the host reports, the catalogue version and the fixed texts', async () => {
    const container = mount(<AboutScreen appInfo={async () => ({ version: '1.1.3' })} />);
    await flush();
    const versions = [...container.querySelectorAll('[data-testid="about-versions"] dd')].map((dd) => dd.textContent);
    expect(versions).toEqual(['1.1.3', '1.0.1']);
    expect(container.textContent).toContain('Domain-restricted AI assistant for pharmaceutical companies');
    expect(container.textContent).toContain('Developed by ');
    expect([...container.querySelectorAll('h2')].map((h) => h.textContent)).toEqual([
      'Intended use', 'Privacy Policy', 'Licence agreement: key clauses', 'Acceptable Use and AI Usage Policy', 'Open-source notices',
    ]);
    expect(container.textContent).toContain(
      'It does not make GMP decisions, does not approve, sign or release records, does not control equipment, and is not a system of record unless your company validates such use.',
    );
    expect(container.textContent).toContain(`provided by ${appStore.get().branding.companyName}`);
  });

  it('shows the running version when the host cannot tell its own', async () => {
    const container = mount(<AboutScreen appInfo={() => Promise.reject(new Error('INTERNAL'))} />);
    await flush();
    expect(container.querySelector('[data-testid="about-versions"] dd')?.textContent).toBe(appStore.get().branding.version);
  });

  it('names every library the interface ships with, under the licence its package declares', () => {
    const manifest = JSON.parse(readFileSync(join(uiRoot, 'package.json'), 'utf8')) as { dependencies: Record<string, string> };
    const declared = Object.keys(manifest.dependencies).map((name) => {
      const pkg = JSON.parse(readFileSync(join(uiRoot, 'node_modules', name, 'package.json'), 'utf8')) as { license: string };
      return { name, licence: pkg.license };
    });
    expect([...INTERFACE_PARTS].sort((a, b) => a.name.localeCompare(b.name))).toEqual(declared.sort((a, b) => a.name.localeCompare(b.name)));
    expect(HOST_PARTS.length).toBeGreaterThan(0);
  });
});
