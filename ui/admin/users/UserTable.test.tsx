// @vitest-environment jsdom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';

import type { UserRecord } from './records';
import { UserTable } from './UserTable';

let container: HTMLElement;

afterEach(() => {
  act(() => render(null, container));
  container.remove();
});

const ravi = (status: UserRecord['status']): UserRecord => ({
  id: '3f1b2c4d-0000-4000-8000-000000000001',
  username: 'ravi',
  displayName: 'Ravi Menon',
  role: 'user',
  domainId: 'QQV',
  domainName: 'QA / QC / Validation',
  status,
  failedLogins: 0,
  dailyTokenLimit: null,
  routeOverrideId: null,
  level2Set: true,
  level2Locked: false,
  lastLoginAt: null,
  createdAt: null,
});

function show(user: UserRecord) {
  act(() =>
    render(
      <UserTable caption="Users in QA / QC / Validation" users={[user]} routeLabels={new Map()} viewerRole="admin" onAction={() => undefined} />,
      container,
    ),
  );
}

const button = (label: string) => [...container.querySelectorAll('button')].find((b) => b.textContent === label) ?? null;

describe('a user row after its status changes', () => {
  it.each([
    { from: 'active' as const, pressed: 'Disable', to: 'disabled' as const, offered: 'Enable' },
    { from: 'disabled' as const, pressed: 'Enable', to: 'active' as const, offered: 'Disable' },
  ])('keeps the focus on the $pressed button, which now offers $offered', ({ from, pressed, to, offered }) => {
    container = document.createElement('div');
    document.body.append(container);
    show(ravi(from));
    const focused = button(pressed)!;
    act(() => focused.focus());
    show(ravi(to));
    expect(button(pressed)).toBeNull();
    expect(document.activeElement).toBe(button(offered));
    expect(document.activeElement).toBe(focused);
  });
});
