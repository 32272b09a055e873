import { describe, expect, it } from 'vitest';

import { unreadText } from '../../notifications/NotificationList';
import { noticeAudience } from './NotificationsSection';
import { activeNoticeOf } from './reads';
import {
  BODY_ERROR,
  expiresAtOf,
  LAST_DAY_ERROR,
  lastDayError,
  noticeBodyError,
  noticeBodyOf,
  noticeErrors,
  noticeRequest,
  noticeTitleError,
  notificationRuleOf,
  orderRules,
  ruleIsOn,
  ruleSwitchLabel,
  TITLE_ERROR,
} from './rules';

describe('a notice', () => {
  it.each([
    ['Plant shutdown on Friday', true],
    ['  Padded  ', true],
    ['x'.repeat(120), true],
    ['x'.repeat(121), false],
    ['', false],
    ['   ', false],
    ['Two\nlines', false],
    ['Bell\u0007', false],
    ['Next\u0085line', false],
  ])('title %j accepted: %s', (title, accepted) => {
    expect(noticeTitleError(title)).toBe(accepted ? null : TITLE_ERROR);
  });

  it.each([
    ['One line.', true],
    ['Line one\r\nLine two\rLine three', true],
    ['\tIndented\ttext', true],
    ['', false],
    [' \r\n \n ', false],
    ['x'.repeat(2_000), true],
    ['x'.repeat(2_001), false],
    // Line ends count once normalised: 1 000 CR LF pairs between letters fit.
    [`${'x\r\n'.repeat(999)}x`, true],
    ['Null\u0000byte', false],
    ['Line\u2028separator', false],
  ])('text %j accepted: %s', (body, accepted) => {
    expect(noticeBodyError(body)).toBe(accepted ? null : BODY_ERROR);
  });

  it('sends the text with line feeds only and without blank space around it', () => {
    expect(noticeBodyOf('\r\n  Shutdown\r\nfrom 6 pm\r\r\n')).toBe('Shutdown\nfrom 6 pm');
  });

  // 15-12-2026 05:00 IST: the IST day is the 15th while UTC is still on the 14th.
  const now = new Date('2026-12-14T23:30:00Z');

  it.each([
    ['', null],
    ['2026-12-15', null],
    ['2027-01-01', null],
    ['2026-12-14', LAST_DAY_ERROR],
    ['2025-12-31', LAST_DAY_ERROR],
    ['2026-02-30', LAST_DAY_ERROR],
    ['15-12-2026', LAST_DAY_ERROR],
  ])('last day %j: %s', (day, error) => {
    expect(lastDayError(day, now)).toBe(error);
  });

  it('ends on the last day at midnight India time', () => {
    // 31-12-2026 ends at 24:00 IST = 18:30 UTC, as the next IST day begins.
    expect(expiresAtOf('2026-12-31')).toBe('2027-01-01T00:00:00+05:30');
    expect(Date.parse(expiresAtOf('2026-12-31')!)).toBe(Date.parse('2026-12-31T18:30:00Z'));
    expect(expiresAtOf('2028-02-28')).toBe('2028-02-29T00:00:00+05:30');
    expect(expiresAtOf('')).toBeNull();
  });

  it('refuses every broken field at once and sends a good form as the server takes it', () => {
    expect(noticeErrors({ title: '', domainId: '', lastDay: '2026-12-14', body: '' }, now)).toEqual({
      title: TITLE_ERROR,
      body: BODY_ERROR,
      lastDay: LAST_DAY_ERROR,
    });
    expect(noticeRequest({ title: ' Audit ', domainId: 'QQV', lastDay: '2026-12-15', body: 'Auditors visit.\r\n' })).toEqual({
      title: 'Audit',
      body: 'Auditors visit.',
      domainId: 'QQV',
      expiresAt: '2026-12-16T00:00:00+05:30',
    });
    expect(noticeRequest({ title: 'All', domainId: '', lastDay: '', body: 'x' })).toMatchObject({ domainId: null, expiresAt: null });
  });

  it('says to whom and until which IST day an active notice is shown', () => {
    const expiresAt = new Date(Date.parse('2026-12-31T18:30:00Z'));
    expect(noticeAudience({ domainId: null, expiresAt })).toBe('All domains · until 31-12-2026');
    expect(noticeAudience({ domainId: 'QQV', expiresAt: null })).toBe('QA / QC / Validation');
  });

  it('skips notice rows of another shape', () => {
    const row = { id: '00000000-0000-4000-8000-000000000001', title: 'T', body: 'B', domain_id: null, created_at: '2026-12-14T10:00:00Z', expires_at: null };
    expect(activeNoticeOf(row)).toMatchObject({ title: 'T', expiresAt: null });
    expect(activeNoticeOf({ ...row, id: 7 })).toBeNull();
    expect(activeNoticeOf({ ...row, expires_at: 'soon' })).toBeNull();
  });
});

describe('which events notify', () => {
  const rule = (type: string, label: string, enabled = true, locked = false) => ({ type, label, enabled, locked });

  it.each([
    [rule('upload', 'New upload', true, true), 'Notify: New upload', true],
    [rule('budget_80', 'Budget 80 %', false), 'Notify: Budget 80 %', false],
    [rule('deletion', 'Records deleted'), 'Notify: Records deleted', true],
    // A locked type notifies whatever its stored switch says.
    [rule('break_glass', 'Break-glass recovery used', false, true), 'Notify: Break-glass recovery used', true],
  ])('%o reads %j, on: %s', (r, label, on) => {
    expect(ruleSwitchLabel(r)).toBe(label);
    expect(ruleIsOn(r)).toBe(on);
  });

  it('lists the types in their order, unknown ones last, and skips rows of another shape', () => {
    const rows = [rule('zeta_event', 'Z'), rule('break_glass', 'B', true, true), rule('upload', 'U', true, true), rule('alpha_event', 'A'), rule('budget_80', 'B8')];
    expect(orderRules(rows).map((r) => r.type)).toEqual(['upload', 'budget_80', 'break_glass', 'alpha_event', 'zeta_event']);
    expect(notificationRuleOf({ type: 'Upload', label: 'x', enabled: true, locked: false })).toBeNull();
    expect(notificationRuleOf({ type: 'upload', label: 'x', enabled: 'yes', locked: false })).toBeNull();
  });
});

describe('the inbox', () => {
  it.each([
    [null, 'Unread: —'],
    [0, 'No unread notifications'],
    [1, '1 unread'],
    [1_500, '1,500 unread'],
  ])('unread %j reads %j', (unread, text) => {
    expect(unreadText(unread)).toBe(text);
  });
});
