import { afterEach, describe, expect, it, vi } from 'vitest';

import { DEFAULT_PREFERENCES, PREFERENCES_KEY } from '../server/preferences';
import { updatePreferences } from './preferences_state';
import { navigate } from './routes';
import { DEFAULT_SESSION_SETTINGS, initialAppState, resetApp, setAnswerAbort, type AppState, type Role } from './state';
import { createStore } from './store';
import { TOAST_DURATION_MS, dismissToast, showToast } from './toasts';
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
    expect(after.chat.conversationId).not.toBe(before.chat.conversationId);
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

describe('slices of the application state', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  function page() {
    const saved = new Map<string, string>();
    const attributes: Record<string, string> = {};
    return {
      saved,
      attributes,
      storage: { getItem: (k: string) => saved.get(k) ?? null, setItem: (k: string, v: string) => void saved.set(k, v) },
      root: { setAttribute: (n: string, v: string) => void (attributes[n] = v), style: { fontSize: '' } },
    };
  }

  it('preferences: a change is put into the state, saved and applied; an unchanged value tells nobody', () => {
    const store = createStore<AppState>(initialAppState());
    const target = page();
    const listener = vi.fn();
    store.subscribe(listener);
    updatePreferences({ textSize: 120, highContrast: true }, store, target);
    expect(store.get().preferences).toEqual({ ...DEFAULT_PREFERENCES, textSize: 120, highContrast: true });
    expect(JSON.parse(target.saved.get(PREFERENCES_KEY)!)).toEqual(store.get().preferences);
    expect(target.attributes).toEqual({ 'data-text-size': '115', 'data-contrast': 'high' });
    expect(target.root.style.fontSize).toBe('120%');
    expect(listener).toHaveBeenCalledTimes(1);
    updatePreferences({ textSize: 120 }, store, target);
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it('toasts: the newest four are shown, each until dismissed or its time is up', () => {
    vi.useFakeTimers();
    const store = createStore<AppState>(initialAppState());
    const ids = ['one', 'two', 'three', 'four', 'five'].map((text) => showToast(text, 'info', TOAST_DURATION_MS, store));
    expect(store.get().toasts.map((t) => t.text)).toEqual(['two', 'three', 'four', 'five']);
    dismissToast(ids[2]!, store);
    expect(store.get().toasts.map((t) => t.text)).toEqual(['two', 'four', 'five']);
    const late = showToast('late', 'error', TOAST_DURATION_MS * 2, store);
    vi.advanceTimersByTime(TOAST_DURATION_MS);
    expect(store.get().toasts).toEqual([{ id: late, text: 'late', kind: 'error' }]);
    vi.advanceTimersByTime(TOAST_DURATION_MS);
    expect(store.get().toasts).toEqual([]);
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
