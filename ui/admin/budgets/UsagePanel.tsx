// Usage and estimated cost: today or this IST month, per user, domain or
// model, with a Total row and the cost in ₹ and US$.

import { useState } from 'preact/hooks';

import { formatCount } from '../forms/rules';
import { SelectField } from '../forms/SelectField';
import { formatMoney } from './meter';
import {
  GROUPING_HEADERS,
  GROUPING_LABELS,
  NO_USAGE,
  PERIOD_LABELS,
  groupUsage,
  usageTotal,
  type UsageGroup,
  type UsageGrouping,
  type UsageNames,
  type UsagePeriod,
  type UsageRow,
} from './usage';

export interface UsagePanelProps {
  /** The rows of this IST month so far. */
  monthRows: readonly UsageRow[];
  /** Today's IST day, "YYYY-MM-DD". */
  today: string;
  rate: number;
  names: UsageNames;
}

export function UsagePanel({ monthRows, today, rate, names }: UsagePanelProps) {
  const [period, setPeriod] = useState<UsagePeriod>('today');
  const [grouping, setGrouping] = useState<UsageGrouping>('user');
  const rows = period === 'today' ? monthRows.filter((row) => row.day === today) : monthRows;
  const groups = groupUsage(rows, grouping, names);
  const total = usageTotal(groups);

  return (
    <section class="stack budgets-usage" aria-labelledby="budgets-usage-title">
      <h3 id="budgets-usage-title">Usage and estimated cost</h3>
      <div class="row budgets-usage__choices">
        <SelectField
          label="Period"
          value={period}
          options={(['today', 'month'] as const).map((value) => ({ value, label: PERIOD_LABELS[value] }))}
          onValue={(value) => setPeriod(value as UsagePeriod)}
        />
        <SelectField
          label="Group by"
          value={grouping}
          options={(['user', 'domain', 'model'] as const).map((value) => ({ value, label: GROUPING_LABELS[value] }))}
          onValue={(value) => setGrouping(value as UsageGrouping)}
        />
      </div>
      <div class="table-wrap" role="region" aria-label="Usage and estimated cost" tabIndex={0}>
        <table class="table budgets-usage__table" data-period={period} data-grouping={grouping}>
          <thead>
            <tr>
              <th scope="col">{GROUPING_HEADERS[grouping]}</th>
              <th scope="col" class="num">Requests</th>
              <th scope="col" class="num">Blocked</th>
              <th scope="col" class="num">Tokens</th>
              <th scope="col" class="num">Est. cost (₹)</th>
              <th scope="col" class="num">Est. cost (US$)</th>
            </tr>
          </thead>
          <tbody>
            {groups.length === 0 ? (
              <tr>
                <td colSpan={6} class="table__empty">
                  {NO_USAGE}
                </td>
              </tr>
            ) : (
              groups.map((group) => <UsageLine key={group.key} group={group} rate={rate} />)
            )}
          </tbody>
          {groups.length > 0 && (
            <tfoot>
              <UsageLine group={total} rate={rate} total />
            </tfoot>
          )}
        </table>
      </div>
    </section>
  );
}

function UsageLine({ group, rate, total = false }: { group: UsageGroup; rate: number; total?: boolean }) {
  return (
    <tr class={total ? 'budgets-usage__total' : undefined} data-usage-row={total ? 'total' : group.key}>
      <th scope="row">{group.label}</th>
      <td class="num">{formatCount(group.requests)}</td>
      <td class="num">{formatCount(group.blocked)}</td>
      <td class="num">{formatCount(group.tokens)}</td>
      <td class="num">{formatMoney(group.costUsd * rate, 'INR')}</td>
      <td class="num">{formatMoney(group.costUsd, 'USD')}</td>
    </tr>
  );
}
