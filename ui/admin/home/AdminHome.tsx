// A1 Admin Home: today's activity, the tokens of today and of the month, the
// month's estimated cost against the company budget, and alerts. Each card
// loads on its own; one that cannot load says so and the others still show.

import type { ComponentChildren } from 'preact';
import { useEffect, useMemo, useState } from 'preact/hooks';

import { Banner, Button, ProgressBar } from '../../design';
import { server } from '../../server/connection';
import { budgetMeter, formatMoney } from '../budgets/meter';
import { AdminSection } from '../forms/AdminSection';
import { formatCount } from '../forms/rules';
import { selectAdminSection } from '../forms/sections';
import { istDate } from '../time';
import { clientAdminHomeReads, type AdminHomeReads, type CompanyBudget, type UsageTotals } from './reads';

export const NOT_AVAILABLE = 'Not available right now';
export const NO_BUDGET = 'No monthly budget is set. Set one in A4 Token Limits & Budgets.';
export const RECOVERY_ALERT =
  'You have no unused recovery codes. Generate new codes soon: when all codes are used, recovery needs the Backup Admin or IT.';

type Card<T> = { status: 'loading' } | { status: 'ready'; value: T } | { status: 'failed' };

function useCard<T>(load: () => Promise<T>): Card<T> {
  const [card, setCard] = useState<Card<T>>({ status: 'loading' });
  useEffect(() => {
    let live = true;
    load().then(
      (value) => live && setCard({ status: 'ready', value }),
      () => live && setCard({ status: 'failed' }),
    );
    return () => {
      live = false;
    };
    // Each card loads once when Admin Home opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return card;
}

function HomeCard<T>({ id, title, card, children }: { id: string; title: string; card: Card<T>; children: (value: T) => ComponentChildren }) {
  return (
    <section class="admin-card" data-admin-card={id} aria-label={title}>
      <h3 class="admin-card__title">{title}</h3>
      {card.status === 'loading' && <p class="muted">Loading…</p>}
      {card.status === 'failed' && <p class="muted admin-card__unavailable">{NOT_AVAILABLE}</p>}
      {card.status === 'ready' && children(card.value)}
    </section>
  );
}

function Figures({ items }: { items: Array<[string, string]> }) {
  return (
    <dl class="admin-figures">
      {items.map(([label, value]) => (
        <div key={label} class="admin-figures__item">
          <dt>{label}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}

/** The cost card's content: the month's estimate against the company budget. */
export function CostCard({ usage, company }: { usage: UsageTotals; company: CompanyBudget }) {
  const meter = budgetMeter(usage.monthCostUsd, company.budget, company.rate);
  const rateLine = `Estimated from the price table at ${formatMoney(company.rate, 'INR')} for 1 US$.`;
  if (!meter) {
    return (
      <>
        <p class="admin-card__figure">{formatMoney(usage.monthCostUsd, 'USD')}</p>
        <p>{NO_BUDGET}</p>
        <p class="muted admin-card__caption">{rateLine}</p>
      </>
    );
  }
  return (
    <>
      <p class="admin-card__figure">{formatMoney(meter.spent, meter.currency)}</p>
      <ProgressBar
        label="Company monthly budget"
        value={Math.min(meter.percent, 100)}
        max={100}
        level={meter.level}
        detail={`${meter.percent} % of ${formatMoney(meter.limit, meter.currency)}`}
      />
      <p class="muted admin-card__caption">{rateLine}</p>
    </>
  );
}

export function AdminHome({ reads, now }: { reads?: AdminHomeReads; now?: Date }) {
  const source = useMemo(() => reads ?? clientAdminHomeReads(() => server.supabase()), [reads]);
  const today = useMemo(() => now ?? new Date(), [now]);
  const activity = useCard(() => source.activity(today));
  // One read of the month's usage serves the tokens and the cost card.
  const usageLoad = useMemo(() => {
    const load = source.usage(today);
    load.catch(() => undefined);
    return load;
  }, [source, today]);
  const tokens = useCard(() => usageLoad);
  const cost = useCard(async () => {
    const [usage, company] = await Promise.all([usageLoad, source.budget()]);
    return { usage, company };
  });
  const alerts = useCard(() => source.unusedRecoveryCodes());

  return (
    <AdminSection code="A1" title="Admin Home" intro="Today’s activity, usage and cost at a glance.">
      <div class="admin-cards">
        <HomeCard id="activity" title="Activity today" card={activity}>
          {(value) => (
            <>
              <Figures
                items={[
                  ['Active users', formatCount(value.activeUsers)],
                  ['Prompts', formatCount(value.prompts)],
                  ['Blocked', formatCount(value.blocked)],
                ]}
              />
              <p class="muted admin-card__caption">IST day {istDate(today)}</p>
            </>
          )}
        </HomeCard>
        <HomeCard id="tokens" title="Tokens" card={tokens}>
          {(value) => (
            <Figures
              items={[
                ['Today', formatCount(value.today)],
                ['This month', formatCount(value.month)],
              ]}
            />
          )}
        </HomeCard>
        <HomeCard id="cost" title="Estimated cost this month" card={cost}>
          {(value) => <CostCard usage={value.usage} company={value.company} />}
        </HomeCard>
        <HomeCard id="alerts" title="Alerts" card={alerts}>
          {(unused) =>
            unused === 0 ? (
              <Banner kind="warning" title="Recovery codes">
                <p>{RECOVERY_ALERT}</p>
                <Button onClick={() => selectAdminSection('A9')}>Open Security</Button>
              </Banner>
            ) : (
              <p class="muted">No alerts.</p>
            )
          }
        </HomeCard>
      </div>
    </AdminSection>
  );
}
