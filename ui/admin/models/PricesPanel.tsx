// The price table, one row per model with its own Save, a row for a new
// model, and the US$ to ₹ rate.

import { useState } from 'preact/hooks';

import { showToast } from '../../app/toasts';
import { Banner, Button, Field } from '../../design';
import { decimalFieldText } from '../budgets/decimal';
import { adminErrorMessage, localRefusal } from '../forms/errors';
import { SelectField } from '../forms/SelectField';
import { CheckField } from './controls';
import { useOnChange } from '../forms/useOnChange';
import { PROVIDER_NAMES, PROVIDERS, TIER_LABELS, isProviderKind, type ProviderKind } from './keys';
import type { AdminCall } from './KeysPanel';
import {
  CACHED_PRICE_HINT,
  MODEL_ID_PLACEHOLDER,
  RATE,
  RATE_HINT,
  emptyPriceForm,
  priceForm,
  priceFormErrors,
  priceSavedText,
  readRate,
  setPriceFields,
  sortPrices,
  type PriceForm,
  type PriceFormErrors,
  type PriceRow,
} from './prices';

const TIER_CHOICES = [
  { value: '', label: 'No tier' },
  { value: 'premium', label: TIER_LABELS.premium },
  { value: 'standard', label: TIER_LABELS.standard },
  { value: 'economy', label: TIER_LABELS.economy },
];

export interface PricesPanelProps {
  prices: readonly PriceRow[];
  rate: number;
  call: AdminCall;
  reload: () => Promise<void>;
}

export function PricesPanel({ prices, rate, call, reload }: PricesPanelProps) {
  const [adding, setAdding] = useState(false);
  const save = async (form: PriceForm) => {
    await call('admin-settings', 'setPrice', setPriceFields(form));
    showToast(priceSavedText(form.displayName));
    await reload();
  };
  return (
    <div class="stack models-prices">
      <div class="table-wrap" role="region" aria-label="Price table" tabIndex={0}>
        <table class="table models-prices__table">
          <caption class="table__caption">US$ per million tokens. {CACHED_PRICE_HINT}</caption>
          <thead>
            <tr>
              <th scope="col">Model and model id</th>
              <th scope="col">Tier</th>
              <th scope="col">Classifier</th>
              <th scope="col" class="num">Input</th>
              <th scope="col" class="num">Cached input</th>
              <th scope="col" class="num">Output</th>
              <th scope="col">
                <span class="visually-hidden">Actions</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {sortPrices(prices).map((row) => (
              <PriceEditor key={`${row.id}:${JSON.stringify(row)}`} row={row} onSave={save} />
            ))}
            {adding && (
              <PriceEditor
                row={null}
                onSave={async (form) => {
                  await save(form);
                  setAdding(false);
                }}
                onCancel={() => setAdding(false)}
              />
            )}
          </tbody>
        </table>
      </div>
      {!adding && (
        <div class="row">
          <Button onClick={() => setAdding(true)}>Add model price</Button>
        </div>
      )}
      <RateForm rate={rate} call={call} reload={reload} />
    </div>
  );
}

interface PriceEditorProps {
  /** The stored row, or null for a new one. */
  row: PriceRow | null;
  onSave: (form: PriceForm) => Promise<void>;
  onCancel?: () => void;
}

function PriceEditor({ row, onSave, onCancel }: PriceEditorProps) {
  const [form, setForm] = useState<PriceForm>(() => (row ? priceForm(row) : emptyPriceForm('anthropic')));
  const [errors, setErrors] = useState<PriceFormErrors>({});
  const [failure, setFailure] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const update = (fields: Partial<PriceForm>) => setForm((current) => ({ ...current, ...fields }));
  const name = form.displayName.trim() || row?.displayName || 'the new model';

  const submit = async () => {
    const found = priceFormErrors(form);
    setErrors(found);
    setFailure(null);
    if (Object.keys(found).length > 0) {
      setFailure(adminErrorMessage(localRefusal()));
      return;
    }
    setBusy(true);
    try {
      await onSave(form);
    } catch (error) {
      setFailure(adminErrorMessage(error));
    }
    setBusy(false);
  };

  const priceField = (field: 'inputPerMtok' | 'cachedInputPerMtok' | 'outputPerMtok', label: string) => (
    <td class="num">
      <Field
        label={`${label} price of ${name}`}
        class="models-prices__cell admin-cell--hidden-label"
        inputMode="text"
        value={form[field]}
        onValue={(value) => update({ [field]: value })}
        placeholder={field === 'cachedInputPerMtok' ? '= input' : undefined}
        error={errors[field]}
      />
    </td>
  );

  return (
    <tr data-price-id={row?.id ?? 'new'} data-provider={form.provider}>
      <td class="models-prices__model">
        {row ? (
          <span class="muted models-prices__provider">{PROVIDER_NAMES[row.provider]}</span>
        ) : (
          <SelectField
            label="Provider"
            value={form.provider}
            options={PROVIDERS.map((provider) => ({ value: provider, label: PROVIDER_NAMES[provider] }))}
            onValue={(provider) => isProviderKind(provider) && update({ provider: provider as ProviderKind })}
          />
        )}
        <Field
          label={row ? `Name of ${row.displayName}` : 'Name'}
          class={row ? 'models-prices__cell admin-cell--hidden-label' : 'models-prices__cell'}
          value={form.displayName}
          onValue={(displayName) => update({ displayName })}
          error={errors.displayName}
        />
        <Field
          label={row ? `Model id of ${row.displayName}` : 'Model id'}
          class={row ? 'models-prices__cell admin-cell--hidden-label' : 'models-prices__cell'}
          value={form.modelId}
          onValue={(modelId) => update({ modelId })}
          placeholder={MODEL_ID_PLACEHOLDER}
          error={errors.modelId}
        />
        {row?.isExample && <span class="admin-chip admin-chip--example">Example price</span>}
      </td>
      <td>
        <div class="admin-cell--hidden-label">
          <SelectField
            label={`Tier of ${name}`}
            value={form.tier}
            options={TIER_CHOICES}
            onValue={(tier) => update({ tier: tier as PriceForm['tier'] })}
          />
        </div>
      </td>
      <td>
        <CheckField
          label={<span class="visually-hidden">{`Classifier: ${name}`}</span>}
          checked={form.classifier}
          onChecked={(classifier) => update({ classifier })}
        />
      </td>
      {priceField('inputPerMtok', 'Input')}
      {priceField('cachedInputPerMtok', 'Cached input')}
      {priceField('outputPerMtok', 'Output')}
      <td>
        <div class="stack models-prices__actions">
          <Button kind="primary" busy={busy} onClick={() => void submit()}>
            Save
          </Button>
          {onCancel && (
            <Button onClick={onCancel} disabled={busy}>
              Cancel
            </Button>
          )}
          {failure && (
            <p class="field__error" role="alert">
              {failure}
            </p>
          )}
        </div>
      </td>
    </tr>
  );
}

function RateForm({ rate, call, reload }: { rate: number; call: AdminCall; reload: () => Promise<void> }) {
  const [text, setText] = useState(decimalFieldText(rate, RATE.maxDecimals));
  const [error, setError] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  useOnChange(rate, () => setText(decimalFieldText(rate, RATE.maxDecimals)));

  const submit = async (event?: Event) => {
    event?.preventDefault();
    const read = readRate(text);
    setError(read.error);
    setFailure(null);
    if (read.value === null) return;
    setBusy(true);
    try {
      await call('admin-settings', 'setUsdInrRate', { rate: read.value });
      showToast('Exchange rate saved.');
      await reload();
    } catch (failed) {
      setFailure(adminErrorMessage(failed));
    }
    setBusy(false);
  };

  return (
    <form class="stack models-rate" onSubmit={(event) => void submit(event)} noValidate aria-labelledby="models-rate-title">
      <h4 id="models-rate-title">US$ to ₹ rate</h4>
      <Field label="Rupees for 1 US$" value={text} onValue={setText} hint={RATE_HINT} error={error} required />
      {failure && <Banner kind="error">{failure}</Banner>}
      <div class="row">
        <Button kind="primary" type="submit" busy={busy}>
          Save rate
        </Button>
      </div>
    </form>
  );
}
