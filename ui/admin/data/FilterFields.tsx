// The fields a legal hold and a deletion are filtered by: "From (IST)" and
// "To (IST)" calendar days, the user and the domain.

import { Field } from '../../design';
import { SelectField } from '../forms/SelectField';
import type { DomainChoice, Person } from './reads';
import type { FilterErrors, FilterForm } from './rules';

export const DAY_HINT = 'DD-MM-YYYY, a day in India time';

export interface FilterFieldsProps {
  form: FilterForm;
  errors: FilterErrors;
  onForm: (patch: Partial<FilterForm>) => void;
  people: readonly Person[];
  domains: readonly DomainChoice[];
}

export function FilterFields({ form, errors, onForm, people, domains }: FilterFieldsProps) {
  return (
    <div class="data-filters">
      <Field label="From (IST)" value={form.from} onValue={(from) => onForm({ from })} placeholder="DD-MM-YYYY" hint={DAY_HINT} error={errors.from} />
      <Field label="To (IST)" value={form.to} onValue={(to) => onForm({ to })} placeholder="DD-MM-YYYY" hint={DAY_HINT} error={errors.to} />
      <SelectField
        label="User"
        value={form.userId}
        onValue={(userId) => onForm({ userId })}
        options={[{ value: '', label: 'Everyone' }, ...people.map((p) => ({ value: p.id, label: `${p.username} (${p.displayName})` }))]}
      />
      <SelectField
        label="Domain"
        value={form.domainId}
        onValue={(domainId) => onForm({ domainId })}
        options={[{ value: '', label: 'All domains' }, ...domains.map((d) => ({ value: d.id, label: d.name }))]}
      />
    </div>
  );
}
