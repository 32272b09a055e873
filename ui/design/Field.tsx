import type { TargetedEvent, TargetedKeyboardEvent } from 'preact';
import { useEffect, useId, useRef } from 'preact/hooks';

interface FieldBase {
  label: string;
  value: string;
  onValue: (value: string) => void;
  hint?: string;
  error?: string | null;
  /** Shows a counter of the length against this limit and marks the field when over. */
  maxLength?: number;
  required?: boolean;
  disabled?: boolean;
  placeholder?: string;
  autoFocus?: boolean;
  name?: string;
  class?: string;
  onKeyDown?: (event: TargetedKeyboardEvent<HTMLInputElement | HTMLTextAreaElement>) => void;
}

export interface TextFieldProps extends FieldBase {
  type?: 'text' | 'password' | 'search' | 'url';
  autoComplete?: string;
  inputMode?: 'text' | 'numeric';
  multiline?: false;
}

export interface TextAreaProps extends FieldBase {
  multiline: true;
  rows?: number;
}

export function lengthOf(text: string): number {
  return [...text].length;
}

const numberFormat = new Intl.NumberFormat('en-US');

/** A labelled text field with an optional hint, counter and error. */
export function Field(props: TextFieldProps | TextAreaProps) {
  const id = useId();
  const hintId = `${id}-hint`;
  const errorId = `${id}-error`;
  const counterId = `${id}-counter`;
  const input = useRef<HTMLInputElement & HTMLTextAreaElement>(null);
  // The field takes the focus once, when it appears. Not through the autofocus
  // attribute: WebKit may apply that again later, taking the focus back from
  // the field the person has moved on to. In a dialog the dialog gives the
  // focus (to the field marked data-autofocus) once it knows where it came from.
  useEffect(() => {
    const element = input.current;
    if (props.autoFocus && element && !element.closest('[role="dialog"], [role="alertdialog"]')) element.focus();
  }, []);
  const length = lengthOf(props.value);
  const over = props.maxLength !== undefined && length > props.maxLength;
  const describedBy = [props.hint ? hintId : '', props.error ? errorId : '', props.maxLength !== undefined ? counterId : '']
    .filter(Boolean)
    .join(' ');
  const common = {
    id,
    name: props.name,
    value: props.value,
    disabled: props.disabled,
    placeholder: props.placeholder,
    ref: input,
    'data-autofocus': props.autoFocus ? '' : undefined,
    required: props.required,
    'aria-invalid': props.error || over ? ('true' as const) : undefined,
    'aria-describedby': describedBy || undefined,
    onInput: (event: TargetedEvent<HTMLInputElement | HTMLTextAreaElement>) =>
      props.onValue(event.currentTarget.value),
    onKeyDown: props.onKeyDown,
  };
  return (
    <div class={['field', props.error || over ? 'field--invalid' : '', props.class ?? ''].filter(Boolean).join(' ')}>
      <label class="field__label" for={id}>
        {props.label}
        {props.required && <span class="field__required" aria-hidden="true"> *</span>}
      </label>
      {props.multiline ? (
        <textarea {...common} class="field__input field__input--multi" rows={props.rows ?? 3} />
      ) : (
        <input
          {...common}
          class="field__input"
          type={(props.type ?? 'text') as 'text'}
          autoComplete={props.autoComplete}
          inputMode={props.inputMode}
          spellcheck={props.type === 'password' ? false : undefined}
        />
      )}
      <div class="field__meta">
        {props.hint && (
          <span id={hintId} class="field__hint">
            {props.hint}
          </span>
        )}
        {props.maxLength !== undefined && (
          <span id={counterId} class={over ? 'field__counter field__counter--over' : 'field__counter'}>
            {numberFormat.format(length)} / {numberFormat.format(props.maxLength)} characters
          </span>
        )}
      </div>
      {props.error && (
        <p id={errorId} class="field__error" role="alert">
          {props.error}
        </p>
      )}
    </div>
  );
}
