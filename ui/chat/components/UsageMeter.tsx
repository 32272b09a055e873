// Today's AI tokens beside the Send button.
import type { Usage } from '../conversation';
import { usageMeter } from '../usage';

export function UsageMeter({ usage }: { usage: Usage | null }) {
  const meter = usageMeter(usage);
  if (!meter) return null;
  return (
    <div class={`usage-meter usage-meter--${meter.level}`} title={meter.tooltip} data-testid="usage-meter">
      <div
        class="usage-meter__track"
        role="meter"
        aria-label="Today’s AI tokens used"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={meter.percent}
        aria-valuetext={`${meter.text}. ${meter.tooltip}`}
      >
        <div class="usage-meter__fill" style={{ width: `${meter.percent}%` }} />
      </div>
      <span class="usage-meter__text">{meter.text}</span>
    </div>
  );
}
