import { describe, expect, it, vi } from 'vitest';

import { navigate } from './routes';
import { DEFAULT_SESSION_SETTINGS, initialAppState, resetApp, setAnswerAbort, type AppState, type Role } from './state';
import { createStore } from './store';
import { isSuppressedShortcut } from './window_guards';

describe('store', () => {
  it('notifies only when a value changed', () => {
    const store = createStore({ a: 1, b: 'x' });
    const listener = vi.fn();
    store.subscribe(listener);
    store.set({ a: 1 });
    expect(listener).not.toHaveBeenCalled();
    store.set((s) => ({ a: s.a + 1 }));
    expect(listener).toHaveBeenCalledWith({ a: 2, b: 'x' }, { a: 1, b: 'x' });
  });
});

describe('application state', () => {
  it('reset returns the per-user fields, stops the running answer and applies the given fields', () => {
    const store = createStore<AppState>(initialAppState());
    const before = store.get();
    store.set({
      phase: 'app',
      profile: { id: 'u', username: 'a', displayName: 'A', role: 'user', domainId: 'ENG' },
      needsNotice: true,
      route: 'history',
      sessionSettings: { ...DEFAULT_SESSION_SETTINGS, allowCopy: true },
      preview: { kind: 'upload', key: 'k' },
      signInMessage: 'kept',
    });
    const answer = new AbortController();
    setAnswerAbort(answer);
    resetApp({ phase: 'signing_out' }, store);
    const after = store.get();
    expect(answer.signal.aborted).toBe(true);
    expect(after).toMatchObject({ phase: 'signing_out', profile: null, needsNotice: false, route: 'home', preview: null, signInMessage: 'kept' });
    expect(after.sessionSettings).toEqual(DEFAULT_SESSION_SETTINGS);
    expect(after.chat.id).not.toBe(before.chat.id);
  });

  it.each<[Role, boolean]>([
    ['user', false],
    ['admin', true],
    ['backup_admin', true],
  ])('navigating to Admin Settings as %s is allowed: %s', (role, allowed) => {
    const store = createStore<AppState>(initialAppState());
    store.set({ profile: { id: 'u', username: 'a', displayName: 'A', role, domainId: null } });
    navigate('admin', store);
    expect(store.get().route).toBe(allowed ? 'admin' : 'home');
    navigate('history', store);
    expect(store.get().route).toBe('history');
  });
});

describe('window shortcuts', () => {
  const key = (k: string, mods: Partial<{ ctrlKey: boolean; metaKey: boolean; shiftKey: boolean }> = {}) => ({
    key: k,
    ctrlKey: false,
    metaKey: false,
    shiftKey: false,
    ...mods,
  });
  it.each([
    [key('+', { ctrlKey: true }), true],
    [key('=', { metaKey: true }), true],
    [key('_', { ctrlKey: true, shiftKey: true }), true],
    [key('0', { metaKey: true }), true],
    [key('p', { metaKey: true }), true],
    [key('S', { ctrlKey: true, shiftKey: true }), true],
    [key('u', { ctrlKey: true }), true],
    [key('v', { metaKey: true }), false],
    [key('c', { ctrlKey: true }), false],
    [key('p'), false],
    [key('0'), false],
  ])('%j is suppressed: %s', (event, suppressed) => {
    expect(isSuppressedShortcut(event)).toBe(suppressed);
  });
});
