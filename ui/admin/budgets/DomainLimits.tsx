// Daily token limits per domain: the default per user and the domain's cap,
// each domain with its own Save and Reset.

import { useState } from 'preact/hooks';

import { showToast } from '../../app/toasts';
import { Button, Field } from '../../design';
import { adminErrorMessage, localRefusal } from '../forms/errors';
import { ReasonDialog } from '../forms/ReasonDialog';
import type { AdminCall } from '../models/KeysPanel';
import type { DomainRow } from '../models/reads';
import {
  RESET_DOMAIN_TEXT,
  defaultPerUserPlaceholder,
  domainLimitsErrors,
  domainLimitsFields,
  domainLimitsForm,
  limitsSavedText,
  type Budget,
  type DomainLimitsErrors,
  type DomainLimitsForm,
} from './budget_rules';

export interface DomainLimitsProps {
  domains: readonly DomainRow[];
  budgets: readonly Budget[];
  call: AdminCall;
  reload: () => Promise<void>;
}

export function DomainLimits({ domains, budgets, call, reload }: DomainLimitsProps) {
  const [resetting, setResetting] = useState<{ domain: DomainRow; budget: Budget } | null>(null);
  const budgetOf = (id: string) => budgets.find((budget) => budget.scope === 'domain' && budget.scopeId === id) ?? null;
  return (
    <section class="stack budgets-domains" aria-labelledby="budgets-domains-title">
      <h3 id="budgets-domains-title">Daily token limits per domain</h3>
      <p class="muted">A user’s own limit is set in Users &amp; Domains.</p>
      <div class="table-wrap" role="region" aria-label="Daily token limits per domain" tabIndex={0}>
        <table class="table">
          <thead>
            <tr>
              <th scope="col">Domain</th>
              <th scope="col">Default per user</th>
              <th scope="col">Domain daily cap</th>
              <th scope="col">
                <span class="visually-hidden">Actions</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {domains.map((domain) => {
              const budget = budgetOf(domain.id);
              return (
                <DomainLimitsRow
                  key={`${domain.id}:${JSON.stringify(budget)}`}
                  domain={domain}
                  budget={budget}
                  onSave={async (form) => {
                    await call('admin-settings', 'setBudget', domainLimitsFields(domain.id, form, budget));
                    showToast(limitsSavedText(domain.name));
                    await reload();
                  }}
                  onReset={budget ? () => setResetting({ domain, budget }) : undefined}
                />
              );
            })}
          </tbody>
        </table>
      </div>
      {resetting && (
        <ReasonDialog
          title={`Reset limits for ${resetting.domain.name}`}
          text={RESET_DOMAIN_TEXT}
          confirmLabel="Reset"
          onClose={() => setResetting(null)}
          onConfirm={async (reason) => {
            await call('admin-settings', 'deleteBudget', { budgetId: resetting.budget.id, reason });
            showToast(`Limits reset for ${resetting.domain.name}.`);
            await reload();
          }}
        />
      )}
    </section>
  );
}

interface DomainLimitsRowProps {
  domain: DomainRow;
  budget: Budget | null;
  onSave: (form: DomainLimitsForm) => Promise<void>;
  onReset?: () => void;
}

function DomainLimitsRow({ domain, budget, onSave, onReset }: DomainLimitsRowProps) {
  const [form, setForm] = useState<DomainLimitsForm>(() => domainLimitsForm(budget));
  const [errors, setErrors] = useState<DomainLimitsErrors>({});
  const [failure, setFailure] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const submit = async () => {
    const found = domainLimitsErrors(form);
    setErrors(found);
    setFailure(found.form ?? null);
    if (found.userDailyTokens || found.dailyTokens) setFailure(adminErrorMessage(localRefusal()));
    if (Object.keys(found).length > 0) return;
    setBusy(true);
    try {
      await onSave(form);
    } catch (error) {
      setFailure(adminErrorMessage(error));
    }
    setBusy(false);
  };

  return (
    <tr data-domain-id={domain.id}>
      <th scope="row">{domain.name}</th>
      <td>
        <Field
          label={`Default per user: ${domain.name}`}
          class="models-prices__cell admin-cell--hidden-label"
          inputMode="numeric"
          value={form.userDailyTokens}
          onValue={(userDailyTokens) => setForm((current) => ({ ...current, userDailyTokens }))}
          placeholder={defaultPerUserPlaceholder(domain.defaultDailyTokens)}
          error={errors.userDailyTokens}
        />
      </td>
      <td>
        <Field
          label={`Domain daily cap: ${domain.name}`}
          class="models-prices__cell admin-cell--hidden-label"
          inputMode="numeric"
          value={form.dailyTokens}
          onValue={(dailyTokens) => setForm((current) => ({ ...current, dailyTokens }))}
          placeholder="No cap"
          error={errors.dailyTokens}
        />
      </td>
      <td>
        <div class="row">
          <Button kind="primary" busy={busy} onClick={() => void submit()}>
            Save
          </Button>
          {onReset && (
            <Button onClick={onReset} disabled={busy}>
              Reset
            </Button>
          )}
        </div>
        {failure && (
          <p class="field__error" role="alert">
            {failure}
          </p>
        )}
      </td>
    </tr>
  );
}
