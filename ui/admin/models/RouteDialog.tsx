// The route dialog: the user (for an override), the key and model that
// answer, the optional classifier pair, maximum answer tokens and temperature.

import { useState } from 'preact/hooks';

import { Field } from '../../design';
import { localRefusal } from '../forms/errors';
import { SelectField, type SelectOption as Choice } from '../forms/SelectField';
import { FormDialog } from '../forms/FormDialog';
import { hasUsableKey, keyName, TIER_LABELS, type ProviderKey } from './keys';
import { modelChoices, type PriceRow } from './prices';
import type { UserRow } from './reads';
import {
  MODEL_MAX,
  NO_CLASSIFIER,
  NO_KEY_FOR_ROUTE,
  OTHER_MODEL,
  routeFormErrors,
  setRouteFields,
  type RouteForm,
  type RouteFormErrors,
} from './routes';

const OTHER = '__other__';
const MODEL_HINT = 'Copy the exact model id from the provider’s model list.';
const CLASSIFIER_HINT = 'The small model that checks whether a question belongs to the domain.';

/** The choices of a model list: the price table's models of the key's provider, then "Other model id…". */
function modelList(prices: readonly PriceRow[], key: ProviderKey | undefined, classifier: boolean): Choice[] {
  if (!key) return [];
  const seen = new Set<string>();
  const choices: Choice[] = [];
  // Classifier rows first in the classifier's list, then the other models.
  const rows = classifier
    ? [...modelChoices(prices, key.provider, true), ...modelChoices(prices, key.provider, false)]
    : modelChoices(prices, key.provider, false);
  for (const row of rows) {
    if (seen.has(row.modelId!)) continue;
    seen.add(row.modelId!);
    const tier = row.tier ? ` · ${TIER_LABELS[row.tier]}` : '';
    choices.push({ value: row.modelId!, label: `${row.displayName} · ${row.modelId}${tier}` });
  }
  return choices;
}

interface ModelPickerProps {
  label: string;
  choices: readonly Choice[];
  model: string;
  onModel: (model: string) => void;
  error?: string;
  disabled?: boolean;
  hint?: string;
}

/** A model from the list, or a free model id after "Other model id…". */
function ModelPicker({ label, choices, model, onModel, error, disabled, hint }: ModelPickerProps) {
  const listed = choices.some((choice) => choice.value === model);
  const [other, setOther] = useState(!listed && model !== '');
  const selected = other ? OTHER : listed ? model : '';
  const options: Choice[] = [{ value: '', label: 'Choose a model' }, ...choices, { value: OTHER, label: OTHER_MODEL }];
  return (
    <>
      <SelectField
        label={label}
        value={selected}
        options={options}
        disabled={disabled}
        hint={hint}
        error={other ? undefined : error}
        onValue={(value) => {
          if (value === OTHER) {
            setOther(true);
            if (listed) onModel('');
          } else {
            setOther(false);
            onModel(value);
          }
        }}
      />
      {other && !disabled && (
        <Field label={`${label} id`} value={model} onValue={onModel} hint={MODEL_HINT} error={error} maxLength={MODEL_MAX} required />
      )}
    </>
  );
}

export interface RouteDialogProps {
  title: string;
  initial: RouteForm;
  keys: readonly ProviderKey[];
  prices: readonly PriceRow[];
  /** The users an override may be for; none when the route is not an override or its user is fixed. */
  users?: readonly UserRow[];
  onSave: (fields: Record<string, unknown>) => Promise<void>;
  onClose: () => void;
}

export function RouteDialog({ title, initial, keys, prices, users, onSave, onClose }: RouteDialogProps) {
  const [form, setForm] = useState<RouteForm>(initial);
  const [errors, setErrors] = useState<RouteFormErrors>({});
  const usable = keys.filter(hasUsableKey);
  // A route may still use a key that was revoked since; it stays choosable so the dialog shows it.
  const offered = usable.some((key) => key.id === form.providerId)
    ? usable
    : [...usable, ...keys.filter((key) => key.id === form.providerId)];
  const keyChoices = offered.map((key) => ({ value: key.id, label: keyName(key) }));
  const classifierOffered = usable.some((key) => key.id === form.classifierProviderId)
    ? usable
    : [...usable, ...keys.filter((key) => key.id === form.classifierProviderId)];
  const mainKey = keys.find((key) => key.id === form.providerId);
  const classifierKey = keys.find((key) => key.id === form.classifierProviderId);
  const update = (fields: Partial<RouteForm>) => setForm((current) => ({ ...current, ...fields }));

  return (
    <FormDialog
      title={title}
      confirmLabel="Save route"
      confirmDisabled={usable.length === 0}
      onClose={onClose}
      onSubmit={async () => {
        const found = routeFormErrors(form);
        setErrors(found);
        if (Object.keys(found).length > 0) throw localRefusal();
        await onSave(setRouteFields(form));
        return true;
      }}
    >
      {usable.length === 0 && <p class="field__error">{NO_KEY_FOR_ROUTE}</p>}
      {users && (
        <SelectField
          label="User"
          value={form.scopeId}
          options={[
            { value: '', label: 'Choose a user' },
            ...users.map((user) => ({ value: user.id, label: `${user.displayName} (${user.username})` })),
          ]}
          error={errors.scopeId}
          onValue={(scopeId) => update({ scopeId })}
        />
      )}
      <SelectField
        label="Provider key"
        value={form.providerId}
        options={[{ value: '', label: 'Choose a key' }, ...keyChoices]}
        error={errors.providerId}
        disabled={usable.length === 0}
        onValue={(providerId) => {
          const before = keys.find((key) => key.id === form.providerId);
          const after = keys.find((key) => key.id === providerId);
          // A model id belongs to its provider: a key of another provider starts without one.
          update(before?.provider === after?.provider ? { providerId } : { providerId, model: '' });
        }}
      />
      <ModelPicker
        key={`main-${mainKey?.provider ?? ''}`}
        label="Model"
        choices={modelList(prices, mainKey, false)}
        model={form.model}
        onModel={(model) => update({ model })}
        error={errors.model}
        disabled={!mainKey}
      />
      <SelectField
        label="Classifier provider key"
        value={form.classifierProviderId}
        options={[{ value: '', label: NO_CLASSIFIER }, ...classifierOffered.map((key) => ({ value: key.id, label: keyName(key) }))]}
        hint={CLASSIFIER_HINT}
        error={errors.classifierProviderId}
        onValue={(classifierProviderId) => {
          const before = keys.find((key) => key.id === form.classifierProviderId);
          const after = keys.find((key) => key.id === classifierProviderId);
          update(
            before?.provider === after?.provider
              ? { classifierProviderId }
              : { classifierProviderId, classifierModel: '' },
          );
        }}
      />
      {classifierKey && (
        <ModelPicker
          key={`classifier-${classifierKey.provider}`}
          label="Classifier model"
          choices={modelList(prices, classifierKey, true)}
          model={form.classifierModel}
          onModel={(classifierModel) => update({ classifierModel })}
          error={errors.classifierModel}
        />
      )}
      {!classifierKey && errors.classifierModel && <p class="field__error">{errors.classifierModel}</p>}
      <Field
        label="Maximum answer tokens (optional)"
        inputMode="numeric"
        value={form.maxOutputTokens}
        onValue={(maxOutputTokens) => update({ maxOutputTokens })}
        hint="Empty = the domain default."
        error={errors.maxOutputTokens}
      />
      <Field
        label="Temperature (optional)"
        value={form.temperature}
        onValue={(temperature) => update({ temperature })}
        hint="Empty = the domain default (0.3)."
        error={errors.temperature}
      />
    </FormDialog>
  );
}
