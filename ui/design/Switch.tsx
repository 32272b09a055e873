import { useId } from 'preact/hooks';

export interface SwitchProps {
  label: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
  hint?: string;
}

/** An on/off switch that reads "ON" or "OFF". */
export function Switch({ label, checked, onChange, disabled, hint }: SwitchProps) {
  const id = useId();
  return (
    <div class="switch-row">
      <span class="switch-row__text">
        <span id={`${id}-label`} class="switch-row__label">
          {label}
        </span>
        {hint && (
          <span id={`${id}-hint`} class="field__hint">
            {hint}
          </span>
        )}
      </span>
      <button
        type="button"
        role="switch"
        class="switch"
        aria-checked={checked}
        aria-labelledby={`${id}-label`}
        aria-describedby={hint ? `${id}-hint` : undefined}
        disabled={disabled}
        onClick={() => onChange(!checked)}
      >
        <span class="switch__knob" aria-hidden="true" />
        <span class="switch__state">{checked ? 'ON' : 'OFF'}</span>
      </button>
    </div>
  );
}
