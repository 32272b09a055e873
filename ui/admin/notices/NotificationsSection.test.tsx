// @vitest-environment jsdom
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { appStore, initialAppState } from '../../app/state';
import { refusalFrom } from '../../server/functions';
import { dialog, field, flush, mount, press, type, unmountAll } from '../test_support';
import { NO_NOTICES, NotificationsSection, PUBLISHED_MESSAGE, TOASTS_LABEL } from './NotificationsSection';
import type { ActiveNotice, NoticesServer } from './reads';
import { ALWAYS_ON_TEXT, LAST_DAY_ERROR, TITLE_ERROR, type NoticeForm, type NotificationRule } from './rules';

afterEach(() => {
  unmountAll();
  appStore.set(initialAppState());
});

// 14-12-2026 at 23:30 IST.
const NOW = new Date('2026-12-14T18:00:00Z');

const RULES: NotificationRule[] = [
  { type: 'upload', label: 'New upload', enabled: true, locked: true },
  { type: 'budget_80', label: 'Budget 80 %', enabled: true, locked: false },
  { type: 'break_glass', label: 'Break-glass recovery used', enabled: true, locked: true },
];

function fakeServer() {
  let nextId = 1;
  const notices: ActiveNotice[] = [];
  const rules = RULES.map((r) => ({ ...r }));
  const source = {
    rules: vi.fn(async () => rules.map((r) => ({ ...r }))),
    setRule: vi.fn(async (type: string, enabled: boolean) => {
      rules.find((r) => r.type === type)!.enabled = enabled;
    }),
    notices: vi.fn(async () => [...notices]),
    add: vi.fn(async (form: NoticeForm) => {
      const id = `00000000-0000-4000-8000-${String(nextId++).padStart(12, '0')}`;
      notices.unshift({ id, title: form.title.trim(), body: form.body.trim(), domainId: form.domainId || null, createdAt: NOW, expiresAt: null });
      return id;
    }),
    end: vi.fn(async (noticeId: string) => {
      notices.splice(notices.findIndex((n) => n.id === noticeId), 1);
    }),
  };
  return source as NoticesServer & typeof source;
}

async function section(source: NoticesServer) {
  const root = mount(<NotificationsSection notifications={null} source={source} now={() => NOW} />);
  await flush();
  return root;
}

const ruleRow = (root: HTMLElement, type: string) => root.querySelector(`[data-notification-type="${type}"]`)!;
const switchOf = (row: Element) => row.querySelector<HTMLButtonElement>('[role=switch]')!;

describe('which events notify', () => {
  it('shows a switch per type, the locked ones always on, and switches a type off', async () => {
    const source = fakeServer();
    const root = await section(source);
    expect(ruleRow(root, 'budget_80').textContent).toContain('Notify: Budget 80 %');
    for (const locked of ['upload', 'break_glass']) {
      expect(switchOf(ruleRow(root, locked)).disabled).toBe(true);
      expect(switchOf(ruleRow(root, locked)).getAttribute('aria-checked')).toBe('true');
      expect(ruleRow(root, locked).textContent).toContain('Always on');
    }
    expect(root.textContent).toContain(ALWAYS_ON_TEXT);

    act(() => switchOf(ruleRow(root, 'budget_80')).click());
    await flush();
    expect(source.setRule).toHaveBeenCalledWith('budget_80', false);
    expect(switchOf(ruleRow(root, 'budget_80')).getAttribute('aria-checked')).toBe('false');
  });

  it('shows a refusal and the switch as the server keeps it', async () => {
    const source = fakeServer();
    source.setRule.mockRejectedValueOnce(refusalFrom(400, JSON.stringify({ error: { code: 'BAD_REQUEST', message: 'This notification is always on.' } })));
    const root = await section(source);
    act(() => switchOf(ruleRow(root, 'budget_80')).click());
    await flush();
    expect(root.textContent).toContain('This notification is always on.');
    expect(switchOf(ruleRow(root, 'budget_80')).getAttribute('aria-checked')).toBe('true');
  });

  it('turns system notifications on this PC off and on', async () => {
    const root = await section(fakeServer());
    const toasts = [...root.querySelectorAll('.switch-row')].find((row) => row.textContent?.includes(TOASTS_LABEL))!;
    act(() => toasts.querySelector<HTMLButtonElement>('[role=switch]')!.click());
    expect(appStore.get().preferences.toasts).toBe(false);
  });
});

describe('notices on Home', () => {
  it('refuses yesterday and an empty title before sending, then publishes for today', async () => {
    const source = fakeServer();
    const root = await section(source);
    expect(root.textContent).toContain(NO_NOTICES);

    type(root, 'Notice', 'The canteen closes at 2 pm.');
    type(root, 'Last day shown (IST, optional)', '2026-12-13');
    press(root, 'Publish notice');
    await flush();
    expect(root.textContent).toContain(TITLE_ERROR);
    expect(root.textContent).toContain(LAST_DAY_ERROR);
    expect(source.add).not.toHaveBeenCalled();

    type(root, 'Title', 'Canteen');
    type(root, 'Last day shown (IST, optional)', '2026-12-14');
    act(() => {
      const select = field(root, 'Shown to') as unknown as HTMLSelectElement;
      select.value = 'CAN';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    press(root, 'Publish notice');
    await flush();
    expect(source.add).toHaveBeenCalledWith({ title: 'Canteen', domainId: 'CAN', lastDay: '2026-12-14', body: 'The canteen closes at 2 pm.' });
    expect(appStore.get().toasts.map((t) => t.text)).toContain(PUBLISHED_MESSAGE);
    expect(field(root, 'Title').value).toBe('');
    const row = root.querySelector('[data-notice-id]')!;
    expect(row.querySelector('.notice__title')!.textContent).toBe('Canteen');
    expect(row.querySelector('.notice__body')!.textContent).toBe('The canteen closes at 2 pm.');
  });

  it('keeps the form when the server refuses it', async () => {
    const source = fakeServer();
    source.add.mockRejectedValueOnce(refusalFrom(400, JSON.stringify({ error: { code: 'BAD_REQUEST', message: 'The end of the notice must be in the future.' } })));
    const root = await section(source);
    type(root, 'Title', 'Audit');
    type(root, 'Notice', 'Auditors visit.');
    press(root, 'Publish notice');
    await flush();
    expect(root.textContent).toContain('The end of the notice must be in the future.');
    expect(field(root, 'Title').value).toBe('Audit');
  });

  it('ends a notice with an optional reason', async () => {
    const source = fakeServer();
    await source.add({ title: 'Audit', domainId: '', lastDay: '', body: 'Auditors visit.' });
    const root = await section(source);
    const row = root.querySelector('[data-notice-id]')!;
    expect(row.textContent).toContain('All domains');
    press(row, 'End notice');
    const confirm = dialog('End notice')!;
    press(confirm, 'End notice');
    await flush();
    expect(source.end).toHaveBeenCalledWith(row.getAttribute('data-notice-id'), null);
    expect(appStore.get().toasts.map((t) => t.text)).toContain('Notice “Audit” ended.');
    expect(root.textContent).toContain(NO_NOTICES);
  });
});
