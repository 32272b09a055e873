// Routes: the default route, a route per domain and the per-user overrides.

import { useState } from 'preact/hooks';

import { showToast } from '../../app/toasts';
import { Button } from '../../design';
import { ReasonDialog } from '../forms/ReasonDialog';
import { TIER_LABELS, type ProviderKey } from './keys';
import type { AdminCall } from './KeysPanel';
import type { PriceRow } from './prices';
import type { DomainRow, UserRow } from './reads';
import { RouteDialog } from './RouteDialog';
import {
  NO_DEFAULT_ROUTE,
  NO_USER_OVERRIDES,
  REMOVE_ROUTE_TEXT,
  ROUTES_INTRO,
  USES_DEFAULT_ROUTE,
  routeForm,
  routeSummary,
  type Route,
  type RouteScope,
} from './routes';

export interface RoutesPanelProps {
  routes: readonly Route[];
  keys: readonly ProviderKey[];
  prices: readonly PriceRow[];
  domains: readonly DomainRow[];
  users: readonly UserRow[];
  call: AdminCall;
  reload: () => Promise<void>;
}

type RouteDialogState =
  | { kind: 'edit'; scope: RouteScope; scopeId: string | null; route: Route | null; title: string }
  | { kind: 'remove'; route: Route; name: string };

/** The name of a route's scope: the domain's name, or the user's username. */
function scopeName(route: Route, domains: readonly DomainRow[], users: readonly UserRow[]): string {
  if (route.scope === 'domain') return domains.find((domain) => domain.id === route.scopeId)?.name ?? route.scopeId ?? '';
  if (route.scope === 'user') return users.find((user) => user.id === route.scopeId)?.username ?? 'a removed user';
  return '';
}

export function RoutesPanel({ routes, keys, prices, domains, users, call, reload }: RoutesPanelProps) {
  const [dialog, setDialog] = useState<RouteDialogState | null>(null);
  const defaultRoute = routes.find((route) => route.scope === 'default') ?? null;
  const domainRoute = (id: string) => routes.find((route) => route.scope === 'domain' && route.scopeId === id) ?? null;
  const overrides = routes
    .filter((route) => route.scope === 'user')
    .map((route) => ({ route, name: scopeName(route, domains, users) }))
    .sort((a, b) => a.name.localeCompare(b.name, 'en'));
  const summary = (route: Route) => routeSummary(route, keys, scopeName(route, domains, users));
  const overriddenUsers = new Set(overrides.map(({ route }) => route.scopeId));

  return (
    <div class="stack models-routes">
      <p class="muted">{ROUTES_INTRO}</p>

      <section class="stack" aria-labelledby="models-default-route" data-route-scope="default">
        <h4 id="models-default-route">Default route</h4>
        <p class={defaultRoute ? 'models-route__summary' : 'models-route__missing'}>
          {defaultRoute ? summary(defaultRoute) : NO_DEFAULT_ROUTE}
        </p>
        <div class="row">
          <Button
            onClick={() =>
              setDialog({
                kind: 'edit',
                scope: 'default',
                scopeId: null,
                route: defaultRoute,
                title: defaultRoute ? 'Edit default route' : 'Set default route',
              })
            }
          >
            {defaultRoute ? 'Edit default route' : 'Set default route'}
          </Button>
        </div>
      </section>

      <section class="stack" aria-labelledby="models-domain-routes">
        <h4 id="models-domain-routes">Per-domain routes</h4>
        <div class="table-wrap" role="region" aria-label="Per-domain routes" tabIndex={0}>
          <table class="table">
            <thead>
              <tr>
                <th scope="col">Domain</th>
                <th scope="col">Tier</th>
                <th scope="col">Route</th>
                <th scope="col">Actions</th>
              </tr>
            </thead>
            <tbody>
              {domains.map((domain) => {
                const route = domainRoute(domain.id);
                return (
                  <tr key={domain.id} data-domain-id={domain.id}>
                    <td>{domain.name}</td>
                    <td>{TIER_LABELS[domain.tier]}</td>
                    <td>{route ? summary(route) : <span class="muted">{USES_DEFAULT_ROUTE}</span>}</td>
                    <td>
                      <div class="row">
                        <Button
                          onClick={() =>
                            setDialog({
                              kind: 'edit',
                              scope: 'domain',
                              scopeId: domain.id,
                              route,
                              title: `Route for ${domain.name}`,
                            })
                          }
                        >
                          {route ? 'Edit' : 'Set'}
                        </Button>
                        {route && (
                          <Button onClick={() => setDialog({ kind: 'remove', route, name: domain.name })}>Remove</Button>
                        )}
                      </div>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      </section>

      <section class="stack" aria-labelledby="models-user-routes">
        <h4 id="models-user-routes">Per-user overrides</h4>
        {overrides.length === 0 ? (
          <p class="muted">{NO_USER_OVERRIDES}</p>
        ) : (
          <ul class="models-overrides">
            {overrides.map(({ route, name }) => (
              <li key={route.id} class="models-override" data-route-id={route.id} data-user-id={route.scopeId ?? ''}>
                <span>{summary(route)}</span>
                <div class="row">
                  <Button
                    onClick={() =>
                      setDialog({ kind: 'edit', scope: 'user', scopeId: route.scopeId, route, title: `Override for ${name}` })
                    }
                  >
                    Edit
                  </Button>
                  <Button onClick={() => setDialog({ kind: 'remove', route, name: `Override for ${name}` })}>Remove</Button>
                </div>
              </li>
            ))}
          </ul>
        )}
        <div class="row">
          <Button
            onClick={() => setDialog({ kind: 'edit', scope: 'user', scopeId: null, route: null, title: 'Add user override' })}
          >
            Add user override
          </Button>
        </div>
      </section>

      {dialog?.kind === 'edit' && (
        <RouteDialog
          title={dialog.title}
          initial={routeForm(dialog.scope, dialog.scopeId, dialog.route)}
          keys={keys}
          prices={prices}
          users={
            dialog.scope === 'user' && dialog.route === null
              ? users.filter((user) => !overriddenUsers.has(user.id))
              : undefined
          }
          onClose={() => setDialog(null)}
          onSave={async (fields) => {
            await call('admin-settings', 'setRoute', fields);
            showToast('Route saved.');
            await reload();
          }}
        />
      )}
      {dialog?.kind === 'remove' && (
        <ReasonDialog
          title={`Remove route: ${dialog.name}`}
          text={REMOVE_ROUTE_TEXT}
          confirmLabel="Remove"
          danger
          onClose={() => setDialog(null)}
          onConfirm={async (reason) => {
            await call('admin-settings', 'deleteRoute', { routeId: dialog.route.id, reason });
            showToast('Route removed.');
            await reload();
          }}
        />
      )}
    </div>
  );
}
