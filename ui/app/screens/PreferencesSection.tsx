import { useState } from 'preact/hooks';

import { Button, Field, Switch } from '../../design';
import { TEXT_SIZE_CHOICES, parseTextSizeEntry } from '../../server/preferences';
import { useAppState } from '../hooks';
import { updatePreferences } from '../preferences_state';

/** Text size, contrast and sounds of this PC. */
export function PreferencesSection() {
  const preferences = useAppState((s) => s.preferences);
  const [entry, setEntry] = useState('');
  const [error, setError] = useState<string | null>(null);

  const applyEntry = (event: Event) => {
    event.preventDefault();
    const parsed = parseTextSizeEntry(entry);
    if (!parsed.ok) {
      setError(parsed.error);
      return;
    }
    setError(null);
    setEntry('');
    updatePreferences({ textSize: parsed.value });
  };

  return (
    <div class="stack">
      <section class="card card--wide stack" aria-labelledby="pref-text-size">
        <h2 id="pref-text-size">Text size</h2>
        <p class="muted">Current size: {preferences.textSize} %</p>
        <div class="choice-row" role="group" aria-label="Text size choices">
          {TEXT_SIZE_CHOICES.map((size) => (
            <Button
              key={size}
              aria-pressed={preferences.textSize === size}
              onClick={() => updatePreferences({ textSize: size })}
            >
              {size} %
            </Button>
          ))}
        </div>
        <form class="row" onSubmit={applyEntry} noValidate>
          <Field
            label="Other size in percent"
            value={entry}
            onValue={(value) => {
              setEntry(value);
              setError(null);
            }}
            inputMode="numeric"
            error={error}
          />
          <Button type="submit">Apply</Button>
        </form>
      </section>
      <section class="card card--wide stack" aria-labelledby="pref-display">
        <h2 id="pref-display">Display and sound</h2>
        <Switch
          label="High-contrast mode"
          checked={preferences.highContrast}
          onChange={(highContrast) => updatePreferences({ highContrast })}
        />
        <Switch
          label="Notification sounds"
          checked={preferences.sounds}
          onChange={(sounds) => updatePreferences({ sounds })}
        />
        <Switch
          label="System notifications"
          checked={preferences.toasts}
          onChange={(toasts) => updatePreferences({ toasts })}
        />
      </section>
    </div>
  );
}
