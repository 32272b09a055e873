// Form controls the design system has no copy of: a labelled choice list and
// a labelled check box, laid out like its text fields.

import type { ComponentChildren } from 'preact';
import { useId } from 'preact/hooks';

import './controls.css';

export interface Choice {
  value: string;
  label: string;
}

export interface SelectFieldProps {
  label: string;
  value: string;
  choices: readonly Choice[];
  onValue: (value: string) => void;
  hint?: string;
  error?: string | null;
  disabled?: boolean;
  /** Hides the label from sight but keeps it as the control's name (inside tables). */
  hideLabel?: boolean;
}

export function SelectField({ label, value, choices, onValue, hint, error, disabled, hideLabel }: SelectFieldProps) {
  const id = useId();
  const describedBy = [hint ? `${id}-hint` : '', error ? `${id}-error` : ''].filter(Boolean).join(' ');
  return (
    <div class={error ? 'field field--invalid' : 'field'}>
      <label class={hideLabel ? 'visually-hidden' : 'field__label'} for={id}>
        {label}
      </label>
      <select
        id={id}
        class="field__input"
        value={value}
        disabled={disabled}
        aria-invalid={error ? 'true' : undefined}
        aria-describedby={describedBy || undefined}
        onChange={(event) => onValue(event.currentTarget.value)}
      >
        {choices.map((choice) => (
          <option key={choice.value} value={choice.value} selected={choice.value === value}>
            {choice.label}
          </option>
        ))}
      </select>
      {hint && (
        <span id={`${id}-hint`} class="field__hint">
          {hint}
        </span>
      )}
      {error && (
        <p id={`${id}-error`} class="field__error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

export interface CheckFieldProps {
  label: ComponentChildren;
  checked: boolean;
  onChecked: (checked: boolean) => void;
  disabled?: boolean;
}

export function CheckField({ label, checked, onChecked, disabled }: CheckFieldProps) {
  return (
    <label class="check-field">
      <input type="checkbox" checked={checked} disabled={disabled} onChange={(event) => onChecked(event.currentTarget.checked)} />
      <span>{label}</span>
    </label>
  );
}

/** An error of a whole form, under its fields. */
export function FormError({ text }: { text: string | null | undefined }) {
  return text ? (
    <p class="field__error" role="alert">
      {text}
    </p>
  ) : null;
}
