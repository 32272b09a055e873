// A4 "Token Limits & Budgets": the company's monthly budget, each domain's
// daily token limits and where the tokens went.

import { AdminSection } from '../forms/AdminSection';
import { callAdmin } from '../forms/calls';
import { useLoad } from '../forms/useLoad';
import type { AdminCall } from '../models/KeysPanel';
import { serverModelReads, type DomainRow, type ModelReads, type UserRow } from '../models/reads';
import type { Budget } from './budget_rules';
import { CompanyBudget } from './CompanyBudget';
import { DomainLimits } from './DomainLimits';
import { serverBudgetReads, type BudgetReads } from './reads';
import { periodDays, type UsageNames, type UsageRow } from './usage';
import { UsagePanel } from './UsagePanel';
import './budgets.css';

export const BUDGETS_TITLE = 'Token Limits & Budgets';
export const BUDGETS_INTRO = 'Daily token limits, the company monthly budget and where the tokens go.';

interface BudgetsData {
  budgets: Budget[];
  domains: DomainRow[];
  users: UserRow[];
  rate: number;
  monthRows: UsageRow[];
  today: string;
}

async function loadBudgets(reads: BudgetReads, models: ModelReads, now: () => Date): Promise<BudgetsData> {
  const { from, to } = periodDays('month', now());
  const [budgets, domains, users, rate, monthRows] = await Promise.all([
    reads.budgets(),
    models.domains(),
    models.users(),
    models.rate(),
    reads.usage(from, to),
  ]);
  return { budgets, domains, users, rate, monthRows, today: to };
}

function usageNames(data: BudgetsData): UsageNames {
  const users = new Map(data.users.map((user) => [user.id, user.username]));
  const domains = new Map(data.domains.map((domain) => [domain.id, domain.name]));
  return { user: (id) => users.get(id), domain: (id) => domains.get(id) };
}

export interface BudgetsSectionProps {
  reads?: BudgetReads;
  models?: ModelReads;
  call?: AdminCall;
  now?: () => Date;
}

export function BudgetsSection({
  reads = serverBudgetReads,
  models = serverModelReads,
  call = callAdmin,
  now = () => new Date(),
}: BudgetsSectionProps = {}) {
  const { data, state, reload } = useLoad(() => loadBudgets(reads, models, now));
  // Once shown, the forms stay when a later read fails: what is typed in them is kept.
  const error = state.error;
  const company = data?.budgets.find((budget) => budget.scope === 'client') ?? null;
  const spentUsd = data?.monthRows.reduce((sum, row) => sum + row.estCost, 0) ?? 0;
  return (
    <AdminSection
      code="A4"
      title={BUDGETS_TITLE}
      intro={BUDGETS_INTRO}
      state={{ loading: state.loading && data === null, error: data === null ? error : null }}
      onRetry={() => void reload()}
    >
      {data && (
        <div class="stack budgets">
          {error && (
            <p class="field__error" role="alert">
              {error}
            </p>
          )}
          <CompanyBudget budget={company} spentUsd={spentUsd} rate={data.rate} call={call} reload={reload} />
          <DomainLimits domains={data.domains} budgets={data.budgets} call={call} reload={reload} />
          <UsagePanel monthRows={data.monthRows} today={data.today} rate={data.rate} names={usageNames(data)} />
        </div>
      )}
    </AdminSection>
  );
}
