import { describe, expect, it } from 'vitest';

import {
  DEFAULT_PREFERENCES,
  PREFERENCES_KEY,
  applyPreferences,
  loadPreferences,
  parseTextSizeEntry,
  savePreferences,
} from './preferences';

function root() {
  const attributes: Record<string, string> = {};
  return { attributes, setAttribute: (n: string, v: string) => void (attributes[n] = v), style: { fontSize: '' } };
}

describe('preferences', () => {
  it.each([
    [120, '115', '120%'],
    [115, '115', ''],
    [130, '130', ''],
    [123, '130', '123%'],
    [122, '115', '122%'],
    [108, '115', '108%'],
    [107, '100', '107%'],
    [100, '100', ''],
    [50, '100', '50%'],
    [200, '130', '200%'],
  ])('text size %i sets data-text-size %s and root size "%s"', (textSize, step, fontSize) => {
    const element = root();
    applyPreferences({ ...DEFAULT_PREFERENCES, textSize }, element);
    expect(element.attributes['data-text-size']).toBe(step);
    expect(element.style.fontSize).toBe(fontSize);
  });

  it('sets the contrast and keeps what it saved', () => {
    const map = new Map<string, string>();
    const storage = { getItem: (k: string) => map.get(k) ?? null, setItem: (k: string, v: string) => void map.set(k, v) };
    const element = root();
    savePreferences({ textSize: 75, highContrast: true, sounds: false, toasts: true }, storage, element);
    expect(element.attributes['data-contrast']).toBe('high');
    expect(loadPreferences(storage)).toEqual({ textSize: 75, highContrast: true, sounds: false, toasts: true });
  });

  it.each([
    ['nothing', null],
    ['text that is not JSON', '{'],
    ['a list', '[1,2]'],
    ['values of the wrong kind', JSON.stringify({ textSize: '120', highContrast: 'yes', sounds: 0, toasts: null })],
    ['a size out of range', JSON.stringify({ textSize: 250 })],
  ])('reads the defaults from %s', (_name, stored) => {
    const storage = { getItem: () => stored, setItem: () => undefined };
    expect(loadPreferences(storage)).toEqual(DEFAULT_PREFERENCES);
  });

  it('keeps readable fields of a partly damaged record', () => {
    const storage = { getItem: (k: string) => (k === PREFERENCES_KEY ? JSON.stringify({ textSize: 90, sounds: 'no' }) : null), setItem: () => undefined };
    expect(loadPreferences(storage)).toEqual({ ...DEFAULT_PREFERENCES, textSize: 90 });
  });

  it.each([
    ['120', 120],
    ['50', 50],
    ['200', 200],
  ])('accepts the free entry %s', (entry, value) => {
    expect(parseTextSizeEntry(entry)).toEqual({ ok: true, value });
  });

  it.each(['49', '201', '1000', '', '12.5', '-80', '1e2', 'abc', '０９０'])('refuses the free entry "%s"', (entry) => {
    expect(parseTextSizeEntry(entry)).toEqual({ ok: false, error: 'Enter a whole number from 50 to 200.' });
  });
});
