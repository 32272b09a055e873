// Personal display preferences of this PC, kept in the web view's storage.

export interface Preferences {
  /** Whole percent, 50 to 200. */
  textSize: number;
  highContrast: boolean;
  sounds: boolean;
  toasts: boolean;
}

export const PREFERENCES_KEY = 'crv.preferences.v1';
export const TEXT_SIZE_MIN = 50;
export const TEXT_SIZE_MAX = 200;
export const TEXT_SIZE_CHOICES = [50, 75, 100, 115, 130] as const;
export const TEXT_SIZE_ENTRY_ERROR = 'Enter a whole number from 50 to 200.';

export const DEFAULT_PREFERENCES: Preferences = Object.freeze({
  textSize: 100,
  highContrast: false,
  sounds: true,
  toasts: true,
});

type KeyValueStorage = Pick<Storage, 'getItem' | 'setItem'>;

function isTextSize(value: unknown): value is number {
  return typeof value === 'number' && Number.isInteger(value) && value >= TEXT_SIZE_MIN && value <= TEXT_SIZE_MAX;
}

/** The stored preferences; each unreadable field takes its default. */
export function loadPreferences(storage: KeyValueStorage | null): Preferences {
  let stored: Record<string, unknown>;
  try {
    const text = storage?.getItem(PREFERENCES_KEY);
    const parsed: unknown = text ? JSON.parse(text) : null;
    if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return { ...DEFAULT_PREFERENCES };
    stored = parsed as Record<string, unknown>;
  } catch {
    return { ...DEFAULT_PREFERENCES };
  }
  const flag = (name: keyof Preferences, fallback: boolean) =>
    typeof stored[name] === 'boolean' ? (stored[name] as boolean) : fallback;
  return {
    textSize: isTextSize(stored.textSize) ? stored.textSize : DEFAULT_PREFERENCES.textSize,
    highContrast: flag('highContrast', DEFAULT_PREFERENCES.highContrast),
    sounds: flag('sounds', DEFAULT_PREFERENCES.sounds),
    toasts: flag('toasts', DEFAULT_PREFERENCES.toasts),
  };
}

/** The text-size step the style sheet knows: 130 from 123, 115 from 108, else 100. */
export function textSizeStep(textSize: number): '100' | '115' | '130' {
  if (textSize >= 123) return '130';
  if (textSize >= 108) return '115';
  return '100';
}

interface RootElement {
  setAttribute(name: string, value: string): void;
  style: { fontSize: string };
}

/** Sets the root element's text size and contrast. */
export function applyPreferences(preferences: Preferences, root: RootElement): void {
  root.setAttribute('data-text-size', textSizeStep(preferences.textSize));
  root.style.fontSize = [100, 115, 130].includes(preferences.textSize) ? '' : `${preferences.textSize}%`;
  root.setAttribute('data-contrast', preferences.highContrast ? 'high' : 'normal');
}

/** Writes the preferences and applies them at once. */
export function savePreferences(preferences: Preferences, storage: KeyValueStorage | null, root: RootElement): void {
  try {
    storage?.setItem(PREFERENCES_KEY, JSON.stringify(preferences));
  } catch {
    // Applied for this run even when the storage refuses.
  }
  applyPreferences(preferences, root);
}

/** The free text-size entry: one to three digits from 50 to 200, else the error text. */
export function parseTextSizeEntry(entry: string): { ok: true; value: number } | { ok: false; error: string } {
  const text = entry.trim();
  if (!/^\d{1,3}$/.test(text)) return { ok: false, error: TEXT_SIZE_ENTRY_ERROR };
  const value = Number(text);
  if (!isTextSize(value)) return { ok: false, error: TEXT_SIZE_ENTRY_ERROR };
  return { ok: true, value };
}
