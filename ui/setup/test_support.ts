// A set-up wizard over a stubbed host that records its calls, and a new
// server whose network is a function of the request.

import { vi } from 'vitest';

import type { ProvisionProgress, ProvisionTarget } from '../bridge/commands';
import { AppError } from '../bridge/errors';
import type { ProgressHandler } from '../bridge/invoke';
import { initialAppState, type AppState } from '../app/state';
import { createStore } from '../app/store';
import { BACKEND, fakeConnection, fakeNetwork, json } from '../server/test_support';
import { testHost } from '../signin/test_support';
import { SetupWizard, type WizardHost } from './controller';

export const SECRET = Buffer.alloc(32, 3).toString('base64url');
export const SERVICE_KEY = 'service-key-0123456789abcdef';

export function savedView(fields: Record<string, unknown> = {}) {
  return {
    v: 1,
    wizardStep: 2,
    provider: null,
    organizationSlug: null,
    projectName: null,
    createRequestedAt: null,
    projectRef: null,
    region: null,
    serverUrl: null,
    backendUrl: null,
    publishableKey: null,
    completedSteps: [] as string[],
    adminUsername: null,
    ...fields,
  };
}

export interface Options {
  run?: (target: ProvisionTarget, onProgress: ProgressHandler<ProvisionProgress>) => Promise<unknown>;
  server?: (body: Record<string, unknown>, headers: Record<string, string>) => Response;
  start?: () => Promise<unknown>;
  saved?: ReturnType<typeof savedView> | null;
}

export function harness(options: Options = {}) {
  const calls: string[] = [];
  let record: ReturnType<typeof savedView> | null = options.saved ?? null;
  const device = testHost();
  const log =
    <T,>(name: string, answer: (...args: never[]) => T) =>
    (...args: unknown[]) => {
      calls.push(args.length && typeof args[0] !== 'function' ? `${name}(${JSON.stringify(args[0])}${args[1] !== undefined && typeof args[1] !== 'function' ? `,${JSON.stringify(args[1])}` : ''})` : name);
      return (answer as (...a: unknown[]) => T)(...args);
    };
  const host: WizardHost = {
    deviceInfo: device.deviceInfo,
    appInfo: device.appInfo,
    deviceSign: device.deviceSign,
    provisionStateLoad: log('load', async () => record),
    provisionStart: log('start', options.start ?? (async () => (record ??= savedView()))) as WizardHost['provisionStart'],
    provisionMarkStep: log('mark', async (step: number) => {
      if (!record) throw new AppError('NOT_ALLOWED');
      record = { ...record, wizardStep: Math.max(record.wizardStep, step) };
      return null;
    }),
    provisionSetupSecret: log('secret', async () => SECRET),
    provisionForgetSupabaseAccess: log('forget', async () => null),
    provisionClear: log('clear', async () => {
      record = null;
      return null;
    }),
    provisionOauthBegin: log('oauth', async () => ({ organizations: [{ slug: 'org-1', name: 'Acme' }] })),
    provisionOauthCancel: log('cancel', async () => null),
    provisionUseAccessToken: log('token', async () => ({ organizations: [] })),
    provisionListProjects: log('projects', async () => [{ ref: 'aaaabbbbccccddddeeee', name: 'corvane', status: 'ACTIVE_HEALTHY' }]),
    provisionRun: log('run', (target: ProvisionTarget, onProgress: ProgressHandler<ProvisionProgress>) =>
      (options.run ?? (async () => ({ backendUrl: BACKEND, publishableKey: 'sb_publishable_1' })))(target, onProgress),
    ) as WizardHost['provisionRun'],
    connectionSave: log('save', async () => null),
    openGuide: log('guide', async () => null),
    openProviderSite: log('site', async () => null),
  };
  const network = fakeNetwork((_url, init) =>
    (options.server ?? (() => json({ ok: true })))(JSON.parse(String(init.body)), init.headers as Record<string, string>),
  );
  const server = fakeConnection(network, null);
  server.drop();
  const app = createStore<AppState>({ ...initialAppState(), phase: 'setup', setup: { saved: record, wizardStep: 1 } });
  const signIn = vi.fn(async () => {
    calls.push(`signIn@${app.get().setup?.wizardStep}`);
  });
  const finishConnected = vi.fn(async () => undefined);
  const leave = vi.fn();
  const wizard = new SetupWizard({ host, server, app, signIn, finishConnected, leave, now: () => 1_700_000_000_000 });
  return { wizard, calls, network, app, signIn, finishConnected, leave, device };
}

