// The company's provider keys, per provider: the masked key and its status,
// Test key, Replace, Revoke, Apply tier defaults and Add key.

import { useState } from 'preact/hooks';

import { showToast } from '../../app/toasts';
import { AppError } from '../../bridge/errors';
import { Banner, Button, Field } from '../../design';
import type { AdminFunction } from '../forms/calls';
import { adminErrorMessage, localRefusal } from '../forms/errors';
import { ReasonDialog } from '../forms/ReasonDialog';
import { FormDialog } from '../forms/FormDialog';
import {
  AZURE_ADDRESS_PATTERN,
  PROVIDER_NAMES,
  PROVIDERS,
  REVOKE_TEXT,
  STATUS_LABELS,
  addKeyFields,
  addedText,
  apiKeyError,
  cleanApiKey,
  hasUsableKey,
  keyTestResult,
  maskedKey,
  missingTiersText,
  needsTest,
  newKeyErrors,
  NOT_PASSED_TEXT,
  NOT_PASSED_TITLE,
  replacedText,
  routesSetText,
  tierDefaultsAnswer,
  tierDefaultsText,
  type KeyTestResult,
  type NewKeyErrors,
  type ProviderKey,
  type ProviderKind,
} from './keys';
import type { DomainRow } from './reads';

export type AdminCall = (fn: AdminFunction, action: string, fields?: Record<string, unknown>) => Promise<Record<string, unknown>>;

type KeyDialog =
  | { kind: 'add'; provider: ProviderKind }
  | { kind: 'replace'; key: ProviderKey }
  | { kind: 'revoke'; key: ProviderKey }
  | { kind: 'tiers'; key: ProviderKey };

export interface KeysPanelProps {
  keys: readonly ProviderKey[];
  domains: readonly DomainRow[];
  call: AdminCall;
  reload: () => Promise<void>;
}

export function KeysPanel({ keys, domains, call, reload }: KeysPanelProps) {
  const [dialog, setDialog] = useState<KeyDialog | null>(null);
  const [testing, setTesting] = useState<ReadonlySet<string>>(new Set());
  const [results, setResults] = useState<ReadonlyMap<string, KeyTestResult>>(new Map());
  const [tierReport, setTierReport] = useState<string | null>(null);

  const testKey = async (providerId: string) => {
    setTesting((current) => new Set(current).add(providerId));
    let result: KeyTestResult;
    try {
      const answer = keyTestResult(await call('admin-keys', 'test', { providerId }));
      if (!answer) throw new AppError('BAD_RESPONSE');
      result = answer;
    } catch (error) {
      result = { status: 'error', text: adminErrorMessage(error) };
    }
    setResults((current) => new Map(current).set(providerId, result));
    setTesting((current) => {
      const next = new Set(current);
      next.delete(providerId);
      return next;
    });
    await reload();
  };

  return (
    <div class="stack models-keys">
      {tierReport && (
        <Banner kind="warning" onDismiss={() => setTierReport(null)}>
          {tierReport}
        </Banner>
      )}
      {PROVIDERS.map((provider) => {
        const own = keys.filter((key) => key.provider === provider);
        return (
          <section key={provider} class="models-provider" data-provider={provider} aria-label={PROVIDER_NAMES[provider]}>
            <div class="models-provider__head">
              <h4 class="models-provider__name">{PROVIDER_NAMES[provider]}</h4>
              <Button onClick={() => setDialog({ kind: 'add', provider })}>Add key</Button>
            </div>
            {own.length === 0 ? (
              <p class="muted">No key yet.</p>
            ) : (
              <ul class="models-keys__list">
                {own.map((key) => (
                  <KeyRow
                    key={key.id}
                    item={key}
                    testing={testing.has(key.id)}
                    result={results.get(key.id) ?? null}
                    onTest={() => void testKey(key.id)}
                    onDialog={setDialog}
                  />
                ))}
              </ul>
            )}
          </section>
        );
      })}
      {dialog?.kind === 'add' && (
        <AddKeyDialog
          provider={dialog.provider}
          onClose={() => setDialog(null)}
          onAdd={async (fields) => {
            const answer = await call('admin-keys', 'add', fields);
            showToast(addedText(String(fields.label)));
            // The answer is the new provider record.
            const providerId = typeof answer.id === 'string' ? answer.id : null;
            await reload();
            if (providerId) void testKey(providerId);
          }}
        />
      )}
      {dialog?.kind === 'replace' && (
        <ReplaceKeyDialog
          item={dialog.key}
          onClose={() => setDialog(null)}
          onReplace={async (apiKey) => {
            await call('admin-keys', 'replace', { providerId: dialog.key.id, apiKey });
            showToast(replacedText(dialog.key.label));
            await reload();
            void testKey(dialog.key.id);
          }}
        />
      )}
      {dialog?.kind === 'revoke' && (
        <ReasonDialog
          title="Revoke key"
          text={REVOKE_TEXT}
          confirmLabel="Revoke"
          danger
          onClose={() => setDialog(null)}
          onConfirm={async (reason) => {
            await call('admin-keys', 'revoke', { providerId: dialog.key.id, reason });
            setResults((current) => {
              const next = new Map(current);
              next.delete(dialog.key.id);
              return next;
            });
            showToast(`Key revoked for ${dialog.key.label}.`);
            await reload();
          }}
        />
      )}
      {dialog?.kind === 'tiers' && (
        <FormDialog
          title="Apply tier defaults"
          confirmLabel="Apply tier defaults"
          onClose={() => setDialog(null)}
          onSubmit={async () => {
            const answer = tierDefaultsAnswer(await call('admin-keys', 'applyTierDefaults', { providerId: dialog.key.id }));
            if (!answer) throw new AppError('BAD_RESPONSE');
            showToast(routesSetText(answer.routesSet));
            setTierReport(missingTiersText(answer.missingTiers));
            await reload();
            return true;
          }}
        >
          <p class="admin-dialog__text">{tierDefaultsText(dialog.key, domains)}</p>
        </FormDialog>
      )}
    </div>
  );
}

interface KeyRowProps {
  item: ProviderKey;
  testing: boolean;
  result: KeyTestResult | null;
  onTest: () => void;
  onDialog: (dialog: KeyDialog) => void;
}

function KeyRow({ item, testing, result, onTest, onDialog }: KeyRowProps) {
  const usable = hasUsableKey(item);
  return (
    <li class="models-key" data-provider-id={item.id} data-status={item.status}>
      <div class="models-key__main">
        <span class="models-key__label">{item.label}</span>
        <span class="models-key__masked">{maskedKey(item)}</span>
        <span class={`admin-chip admin-chip--${item.status}`}>{STATUS_LABELS[item.status]}</span>
        {item.baseUrl && <span class="muted models-key__url">{item.baseUrl}</span>}
      </div>
      {needsTest(item) && (
        <p class="models-key__warning">
          <strong>{NOT_PASSED_TITLE}</strong> {NOT_PASSED_TEXT}
        </p>
      )}
      <div class="row">
        <Button onClick={onTest} busy={testing} disabled={!usable}>
          {testing ? 'Testing…' : 'Test key'}
        </Button>
        <Button onClick={() => onDialog({ kind: 'replace', key: item })} disabled={testing}>
          Replace
        </Button>
        <Button onClick={() => onDialog({ kind: 'revoke', key: item })} disabled={!usable || testing}>
          Revoke
        </Button>
        <Button onClick={() => onDialog({ kind: 'tiers', key: item })} disabled={!usable}>
          Apply tier defaults
        </Button>
      </div>
      {result && !testing && (
        <p class={`models-key__result models-key__result--${result.status}`} role="status">
          {result.text}
        </p>
      )}
    </li>
  );
}

const LABEL_HINT = 'For example “Main company key”.';
const API_KEY_HINT =
  'Saved only in the company server’s encrypted Vault. After saving, only the last 4 characters are shown.';

function AddKeyDialog({
  provider,
  onClose,
  onAdd,
}: {
  provider: ProviderKind;
  onClose: () => void;
  onAdd: (fields: Record<string, unknown>) => Promise<void>;
}) {
  const [label, setLabel] = useState('');
  const [apiKey, setApiKey] = useState('');
  const [baseUrl, setBaseUrl] = useState('');
  const [errors, setErrors] = useState<NewKeyErrors>({});
  const azure = provider === 'azure_openai';
  return (
    <FormDialog
      title={`Add ${PROVIDER_NAMES[provider]} key`}
      confirmLabel="Save key"
      onClose={onClose}
      onSubmit={async () => {
        const form = { provider, label, apiKey, baseUrl };
        const found = newKeyErrors(form);
        setErrors(found);
        if (Object.keys(found).length > 0) throw localRefusal();
        await onAdd(addKeyFields(form));
        return true;
      }}
    >
      <Field label="Label" value={label} onValue={setLabel} hint={LABEL_HINT} error={errors.label} maxLength={80} required autoFocus />
      <Field
        label="API key"
        type="password"
        autoComplete="off"
        value={apiKey}
        onValue={setApiKey}
        hint={API_KEY_HINT}
        error={errors.apiKey}
        required
      />
      {azure && (
        <Field
          label="Azure base URL"
          type="url"
          value={baseUrl}
          onValue={setBaseUrl}
          placeholder={AZURE_ADDRESS_PATTERN}
          error={errors.baseUrl}
          required
        />
      )}
    </FormDialog>
  );
}

function ReplaceKeyDialog({
  item,
  onClose,
  onReplace,
}: {
  item: ProviderKey;
  onClose: () => void;
  onReplace: (apiKey: string) => Promise<void>;
}) {
  const [apiKey, setApiKey] = useState('');
  const [error, setError] = useState<string | null>(null);
  return (
    <FormDialog
      title="Replace key"
      confirmLabel="Save key"
      onClose={onClose}
      onSubmit={async () => {
        const found = apiKeyError(apiKey);
        setError(found);
        if (found) throw localRefusal();
        await onReplace(cleanApiKey(apiKey));
        return true;
      }}
    >
      <p class="admin-dialog__text">
        {item.label} ({PROVIDER_NAMES[item.provider]}) · {maskedKey(item)}
      </p>
      <Field
        label="API key"
        type="password"
        autoComplete="off"
        value={apiKey}
        onValue={setApiKey}
        hint={API_KEY_HINT}
        error={error}
        required
        autoFocus
      />
    </FormDialog>
  );
}
