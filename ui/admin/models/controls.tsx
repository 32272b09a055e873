// A labelled check box, for the choices of a form that are on or off
// independently (alert thresholds, a price row's classifier flag).

import type { ComponentChildren } from 'preact';

import './controls.css';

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
