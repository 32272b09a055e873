// General Settings: this PC's text size, contrast and sounds, the keyboard
// shortcuts, the way to About, and the person's font for created files.
import { useEffect, useId, useState } from 'preact/hooks';

import { useAppState } from '../app/hooks';
import { navigate } from '../app/routes';
import { PreferencesSection } from '../app/screens/PreferencesSection';
import { storageOrNull } from '../app/state';
import { Button, Table } from '../design';
import type { ExportFont } from '../documents/export/context';
import { EXPORT_FONT_CHOICES, readExportFont, saveExportFont, type FontStorage } from '../documents/export/export_font';
import './settings.css';

export const SHORTCUTS: ReadonlyArray<{ keys: string; action: string }> = Object.freeze([
  { keys: 'Tab / Shift+Tab', action: 'Move to the next / previous control (buttons too when Keyboard navigation is on in System Settings)' },
  { keys: 'Enter or Space', action: 'Press the focused button' },
  { keys: 'Esc', action: 'Close a dialog or menu' },
  { keys: 'Esc', action: 'Restore an expanded file preview to its panel' },
  { keys: 'Left / Right arrow', action: 'Resize the file preview panel (on its splitter)' },
  { keys: 'Enter', action: 'Sign in from the password field' },
  { keys: 'Command ⌘ + V', action: 'Paste (for example the PC connection code)' },
]);

export const FONT_HINT =
  'Used for the Word, Excel, PowerPoint, PDF, chart and drawing files you create in the chat. PDF files use a similar built-in font. Only for you.';
export const FONT_NOT_SAVED = 'The font could not be saved on this PC. Please try again.';

export interface SettingsScreenProps {
  /** Where the person's font is kept; the web view's storage by default. */
  fontStorage?: FontStorage | null;
}

export function SettingsScreen({ fontStorage = storageOrNull() }: SettingsScreenProps) {
  return (
    <section class="stack settings" aria-labelledby="settings-title" data-screen="settings">
      <h1 id="settings-title" class="page-title">
        General Settings
      </h1>
      <PreferencesSection />
      <section class="card card--wide stack" aria-labelledby="settings-keys">
        <h2 id="settings-keys">Keyboard shortcuts</h2>
        <Table
          caption="Keyboard shortcuts"
          hideCaption
          columns={[
            { key: 'keys', header: 'Keys', cell: (row) => <kbd class="settings__keys">{row.keys}</kbd> },
            { key: 'action', header: 'Action', cell: (row) => row.action },
          ]}
          rows={SHORTCUTS}
          rowKey={(row) => `${row.keys}|${row.action}`}
        />
      </section>
      <section class="card card--wide stack" aria-labelledby="settings-about">
        <h2 id="settings-about">About</h2>
        <div class="row">
          <Button onClick={() => navigate('about')}>Open About</Button>
        </div>
      </section>
      <ExportFontSection storage={fontStorage} />
    </section>
  );
}

function ExportFontSection({ storage }: { storage: FontStorage | null }) {
  const profileId = useAppState((s) => s.profile?.id ?? null);
  const [font, setFont] = useState<{ profileId: string; font: ExportFont } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const id = useId();

  useEffect(() => {
    if (profileId === null) return undefined;
    let current = true;
    void readExportFont(profileId, storage).then((stored) => current && setFont({ profileId, font: stored }));
    return () => {
      current = false;
    };
  }, [profileId, storage]);

  const shown = font !== null && font.profileId === profileId ? font.font : null;
  const choose = async (value: string) => {
    if (profileId === null) return;
    const saved = await saveExportFont(profileId, value, storage);
    // A refused choice puts the list back on the font that is kept.
    setFont((kept) => (saved ? { profileId, font: value as ExportFont } : kept && { ...kept }));
    setError(saved ? null : FONT_NOT_SAVED);
  };

  return (
    <section class="card card--wide stack" aria-labelledby="settings-font">
      <h2 id="settings-font">Font for created files</h2>
      <div class="field">
        <label class="field__label" for={id}>
          Font
        </label>
        <select
          id={id}
          class="field__input settings__font"
          value={shown ?? ''}
          disabled={shown === null}
          aria-describedby={`${id}-hint${error ? ` ${id}-error` : ''}`}
          data-testid="export-font"
          onChange={(event) => void choose(event.currentTarget.value)}
        >
          {EXPORT_FONT_CHOICES.map((choice) => (
            <option key={choice} value={choice}>
              {choice}
            </option>
          ))}
        </select>
        <p id={`${id}-hint`} class="field__hint settings__hint">
          {FONT_HINT}
        </p>
        {error && (
          <p id={`${id}-error`} class="field__error" role="alert">
            {error}
          </p>
        )}
      </div>
    </section>
  );
}
