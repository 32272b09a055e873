// The domain of the chat: the administrators' picker and the domain's policy.
import { useId } from 'preact/hooks';

import { Banner } from '../../design';
import type { DomainPolicy } from '../domains';
import { policyBannerText, POLICY_BANNER_TITLE, type DomainPicker as PickerModel } from '../texts';

export interface DomainPickerProps {
  picker: PickerModel;
  value: string | null;
  /** False once the domain can no longer be changed. */
  enabled: boolean;
  onChoose: (domainId: string | null) => void;
}

export function DomainPicker({ picker, value, enabled, onChoose }: DomainPickerProps) {
  const id = useId();
  const note = picker.emptyText ?? picker.lockedText;
  return (
    <div class="domain-picker">
      <label class="field__label" for={id}>
        Domain
      </label>
      <select
        id={id}
        class="field__input domain-picker__select"
        data-testid="domain-picker"
        value={value ?? ''}
        disabled={!enabled || picker.rows.length === 0}
        aria-describedby={note ? `${id}-note` : undefined}
        onChange={(event) => onChoose(event.currentTarget.value === '' ? null : event.currentTarget.value)}
      >
        <option value="">{picker.placeholder}</option>
        {picker.rows.map((row) => (
          <option key={row.id} value={row.id}>
            {row.name}
          </option>
        ))}
      </select>
      {note && (
        <p id={`${id}-note`} class="field__hint">
          {note}
        </p>
      )}
    </div>
  );
}

export function PolicyBanner({ policy }: { policy: DomainPolicy | null }) {
  if (!policy) return null;
  return (
    // A long policy scrolls inside its box; the box takes the focus so the
    // keyboard can scroll it too.
    <div class="chat__policy" data-testid="policy-banner" role="region" aria-label={POLICY_BANNER_TITLE} tabIndex={0}>
      <Banner kind="info" title={POLICY_BANNER_TITLE}>
        {policyBannerText(policy)}
      </Banner>
    </div>
  );
}
