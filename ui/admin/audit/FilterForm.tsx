// The filters of a tab: IST days, domain, person, event and search, with
// "Apply filters" and "Clear".

import { useId } from 'preact/hooks';

import { domainList } from '../../catalogue/catalogue';
import { Button, Field } from '../../design';
import { SelectField, type SelectOption } from '../forms/SelectField';
import { searchHint, SEARCH_MAX_CHARS, type AuditFilterForm, type FilterErrors } from './filters';
import type { Person } from './reads';
import type { AuditTab } from './tabs';

function DayField({ label, value, onValue, error }: { label: string; value: string; onValue: (v: string) => void; error?: string }) {
  const id = useId();
  return (
    <div class={error ? 'field field--invalid' : 'field'}>
      <label class="field__label" for={id}>
        {label}
      </label>
      <input
        id={id}
        class="field__input"
        type="date"
        value={value}
        aria-invalid={error ? 'true' : undefined}
        aria-describedby={error ? `${id}-error` : undefined}
        onInput={(event) => onValue(event.currentTarget.value)}
      />
      {error && (
        <p id={`${id}-error`} class="field__error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

export interface FilterFormProps {
  tab: AuditTab;
  form: AuditFilterForm;
  errors: FilterErrors | null;
  people: readonly Person[];
  onChange: (form: AuditFilterForm) => void;
  onApply: () => void;
  onClear: () => void;
}

export function FilterForm({ tab, form, errors, people, onChange, onApply, onClear }: FilterFormProps) {
  const set = (patch: Partial<AuditFilterForm>) => onChange({ ...form, ...patch });
  const domains: SelectOption[] = [{ value: '', label: 'All domains' }, ...domainList().map((d) => ({ value: d.id, label: d.name }))];
  const persons: SelectOption[] = [{ value: '', label: 'Everyone' }, ...people.map((p) => ({ value: p.id, label: p.username }))];
  const hint = searchHint(form.search);
  return (
    <form
      class="audit-filters"
      onSubmit={(event) => {
        event.preventDefault();
        onApply();
      }}
    >
      <div class="audit-filters__fields">
        <DayField label="From (IST)" value={form.from} onValue={(from) => set({ from })} error={errors?.from} />
        <DayField label="To (IST)" value={form.to} onValue={(to) => set({ to })} error={errors?.to} />
        {tab.hasDomain && <SelectField label="Domain" value={form.domainId} options={domains} onValue={(domainId) => set({ domainId })} />}
        <SelectField label={tab.person.label} value={form.userId} options={persons} onValue={(userId) => set({ userId })} />
        {tab.event && (
          <SelectField
            label={tab.event.label}
            value={form.event}
            options={[{ value: '', label: 'All' }, ...tab.event.choices]}
            onValue={(event) => set({ event })}
          />
        )}
        <Field
          label="Search"
          type="search"
          value={form.search}
          onValue={(search) => set({ search })}
          hint={hint ?? `Letters, digits, spaces and . _ @ - (up to ${SEARCH_MAX_CHARS} characters).`}
        />
      </div>
      <div class="audit-filters__actions">
        <Button kind="primary" type="submit">
          Apply filters
        </Button>
        <Button onClick={onClear}>Clear</Button>
      </div>
    </form>
  );
}
