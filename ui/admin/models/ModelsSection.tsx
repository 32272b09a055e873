// A3 "AI Models & API Keys": the company's provider keys, the routes that
// decide which model answers, and the price table with the exchange rate.

import { AdminSection } from '../forms/AdminSection';
import { callAdmin } from '../forms/calls';
import { useLoad } from '../forms/useLoad';
import type { ProviderKey } from './keys';
import { KeysPanel, type AdminCall } from './KeysPanel';
import { PricesPanel } from './PricesPanel';
import type { PriceRow } from './prices';
import { serverModelReads, type DomainRow, type ModelReads, type UserRow } from './reads';
import type { Route } from './routes';
import { RoutesPanel } from './RoutesPanel';
import './models.css';

export const MODELS_TITLE = 'AI Models & API Keys';
export const MODELS_INTRO =
  'Your company’s own AI provider keys, which model each domain uses, and the prices for cost estimates.';

interface ModelsData {
  keys: ProviderKey[];
  routes: Route[];
  prices: PriceRow[];
  rate: number;
  domains: DomainRow[];
  users: UserRow[];
}

async function loadModels(reads: ModelReads): Promise<ModelsData> {
  const [keys, routes, prices, rate, domains, users] = await Promise.all([
    reads.keys(),
    reads.routes(),
    reads.prices(),
    reads.rate(),
    reads.domains(),
    reads.users(),
  ]);
  return { keys, routes, prices, rate, domains, users };
}

export interface ModelsSectionProps {
  reads?: ModelReads;
  call?: AdminCall;
}

export function ModelsSection({ reads = serverModelReads, call = callAdmin }: ModelsSectionProps = {}) {
  const { data, state, reload } = useLoad(() => loadModels(reads));
  // Once shown, the forms stay when a later read fails: what is typed in them is kept.
  const error = state.error;
  return (
    <AdminSection
      code="A3"
      title={MODELS_TITLE}
      intro={MODELS_INTRO}
      state={{ loading: state.loading && data === null, error: data === null ? error : null }}
      onRetry={() => void reload()}
    >
      {data && (
        <div class="stack models">
          {error && (
            <p class="field__error" role="alert">
              {error}
            </p>
          )}
          <section class="stack" aria-labelledby="models-keys-title">
            <h3 id="models-keys-title">API keys</h3>
            <KeysPanel keys={data.keys} domains={data.domains} call={call} reload={reload} />
          </section>
          <section class="stack" aria-labelledby="models-routes-title">
            <h3 id="models-routes-title">Routes</h3>
            <RoutesPanel
              routes={data.routes}
              keys={data.keys}
              prices={data.prices}
              domains={data.domains}
              users={data.users}
              call={call}
              reload={reload}
            />
          </section>
          <section class="stack" aria-labelledby="models-prices-title">
            <h3 id="models-prices-title">Price table</h3>
            <PricesPanel prices={data.prices} rate={data.rate} call={call} reload={reload} />
          </section>
        </div>
      )}
    </AdminSection>
  );
}
