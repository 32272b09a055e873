export interface ProgressProps {
  label: string;
  /** Done so far; leave out for work of unknown length. */
  value?: number;
  max?: number;
  /** Text beside the bar, for example "3 of 7". */
  detail?: string;
  level?: 'normal' | 'high' | 'full';
}

export function ProgressBar({ label, value, max = 100, detail, level = 'normal' }: ProgressProps) {
  const known = value !== undefined && max > 0;
  const percent = known ? Math.min(100, Math.max(0, (value / max) * 100)) : 0;
  return (
    <div class={`progress progress--${level}`}>
      <div class="progress__head">
        <span class="progress__label">{label}</span>
        {detail && <span class="progress__detail">{detail}</span>}
      </div>
      <div
        class={known ? 'progress__track' : 'progress__track progress__track--indeterminate'}
        role="progressbar"
        aria-label={label}
        aria-valuemin={known ? 0 : undefined}
        aria-valuemax={known ? max : undefined}
        aria-valuenow={known ? value : undefined}
        aria-valuetext={detail}
      >
        <div class="progress__fill" style={known ? { width: `${percent}%` } : undefined} />
      </div>
    </div>
  );
}
