// The company's monthly budget, its alert thresholds and action, the daily
// token cap of all users together, and the month's spend against it.

import { useState } from 'preact/hooks';

import { showToast } from '../../app/toasts';
import { Banner, Button, Field, ProgressBar } from '../../design';
import { adminErrorMessage, localRefusal } from '../forms/errors';
import { SelectField } from '../forms/SelectField';
import { CheckField } from '../models/controls';
import { useOnChange } from '../forms/useOnChange';
import type { AdminCall } from '../models/KeysPanel';
import {
  ACTION_LABELS,
  ALERT_CHOICES,
  CURRENCY_LABELS,
  DAILY_CAP_HINT,
  companyBudgetErrors,
  companyBudgetFields,
  companyBudgetForm,
  monthlyBudgetLabel,
  toggleAlertPct,
  type Budget,
  type CompanyBudgetErrors,
  type CompanyBudgetForm,
  type LimitAction,
} from './budget_rules';
import { budgetMeter, formatMoney, type Currency } from './meter';

export const NO_BUDGET_TEXT = 'No monthly budget is set.';

export interface CompanyBudgetProps {
  budget: Budget | null;
  /** The month's estimated cost in US$. */
  spentUsd: number;
  rate: number;
  call: AdminCall;
  reload: () => Promise<void>;
}

/** "₹88 for 1 US$": the rate the ₹ amounts use. */
export function rateCaption(rate: number): string {
  return `Estimated from the price table in US$, at ₹${rate} for 1 US$.`;
}

export function BudgetMeterView({ budget, spentUsd, rate }: { budget: Budget | null; spentUsd: number; rate: number }) {
  const meter = budgetMeter(
    spentUsd,
    budget ? { monthly_cost_limit: budget.monthlyCostLimit, currency: budget.currency } : null,
    rate,
  );
  if (!meter) {
    return (
      <div class="budgets-meter" data-meter-level="none">
        <p class="muted">
          {NO_BUDGET_TEXT} Spent this month: {formatMoney(spentUsd * rate, 'INR')} ({formatMoney(spentUsd, 'USD')}).
        </p>
        <p class="muted budgets-meter__caption">{rateCaption(rate)}</p>
      </div>
    );
  }
  const detail = `${formatMoney(meter.spent, meter.currency)} of ${formatMoney(meter.limit, meter.currency)} (${meter.percent}%)`;
  return (
    <div class="budgets-meter" data-meter-level={meter.level}>
      <ProgressBar label="Spent this month" value={Math.min(meter.percent, 100)} max={100} detail={detail} level={meter.level} />
      <p class="muted budgets-meter__caption">{rateCaption(rate)}</p>
    </div>
  );
}

export function CompanyBudget({ budget, spentUsd, rate, call, reload }: CompanyBudgetProps) {
  const [form, setForm] = useState<CompanyBudgetForm>(() => companyBudgetForm(budget));
  const [errors, setErrors] = useState<CompanyBudgetErrors>({});
  const [failure, setFailure] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const stored = JSON.stringify(budget);
  useOnChange(stored, () => setForm(companyBudgetForm(budget)));
  const update = (fields: Partial<CompanyBudgetForm>) => setForm((current) => ({ ...current, ...fields }));

  const submit = async (event?: Event) => {
    event?.preventDefault();
    if (busy) return;
    const found = companyBudgetErrors(form);
    setErrors(found);
    setFailure(null);
    if (Object.keys(found).length > 0) {
      setFailure(adminErrorMessage(localRefusal()));
      return;
    }
    setBusy(true);
    try {
      await call('admin-settings', 'setBudget', companyBudgetFields(form));
      showToast('Company budget saved.');
      await reload();
    } catch (error) {
      setFailure(adminErrorMessage(error));
    }
    setBusy(false);
  };

  return (
    <form class="stack budgets-company" onSubmit={(event) => void submit(event)} noValidate aria-labelledby="budgets-company-title">
      <h3 id="budgets-company-title">Company monthly budget</h3>
      <BudgetMeterView budget={budget} spentUsd={spentUsd} rate={rate} />
      <div class="budgets-company__fields">
        <Field
          label={monthlyBudgetLabel(form.currency)}
          value={form.monthlyCostLimit}
          onValue={(monthlyCostLimit) => update({ monthlyCostLimit })}
          hint="Leave empty for no monthly budget."
          error={errors.monthlyCostLimit}
        />
        <SelectField
          label="Currency"
          value={form.currency}
          options={(['INR', 'USD'] as const).map((currency) => ({ value: currency, label: CURRENCY_LABELS[currency] }))}
          onValue={(currency) => update({ currency: currency as Currency })}
        />
      </div>
      <fieldset class="budgets-alerts" aria-describedby={errors.alertPcts ? 'budgets-alerts-error' : undefined}>
        <legend class="field__label">Alert thresholds</legend>
        <div class="row">
          {ALERT_CHOICES.map((pct) => (
            <CheckField
              key={pct}
              label={`${pct}%`}
              checked={form.alertPcts.includes(pct)}
              onChecked={() => update({ alertPcts: toggleAlertPct(form.alertPcts, pct) })}
            />
          ))}
        </div>
        {errors.alertPcts && (
          <p id="budgets-alerts-error" class="field__error" role="alert">
            {errors.alertPcts}
          </p>
        )}
      </fieldset>
      <SelectField
        label="Action at the limit"
        value={form.action}
        options={(['block', 'notify'] as const).map((action) => ({ value: action, label: ACTION_LABELS[action] }))}
        onValue={(action) => update({ action: action as LimitAction })}
      />
      <Field
        label="Company daily token cap (optional)"
        inputMode="numeric"
        value={form.dailyTokens}
        onValue={(dailyTokens) => update({ dailyTokens })}
        hint={DAILY_CAP_HINT}
        error={errors.dailyTokens}
      />
      {failure && <Banner kind="error">{failure}</Banner>}
      <div class="row">
        <Button kind="primary" type="submit" busy={busy}>
          Save company budget
        </Button>
      </div>
    </form>
  );
}
