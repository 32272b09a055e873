// The run's progress as the wizard shows it: the steps of the plan for the
// chosen kind of server, each waiting, running, done or failed, with the
// detail inside a step ("Migration 4 of 6").

import type { ProvisionProgress } from '../bridge/commands';
import type { ServerKind } from './wizard';

export const STEP_LABELS: Readonly<Record<string, string>> = {
  supabase_access: 'Check the Supabase account',
  organization: 'Check the organisation',
  create_project: 'Create the project',
  wait_project: 'Wait until the project is ready',
  api_keys: 'Create the API keys',
  migrations: 'Install the database',
  auth_config: 'Configure sign-in',
  server_config: 'Store the server configuration',
  deploy_functions: 'Deploy the server functions',
  health_check: 'Check the server',
  connect: 'Connect to the server',
  check_functions: 'Check the server functions',
  check_auth: 'Check the sign-in settings',
};

const PLANS: Readonly<Record<ServerKind, readonly string[]>> = {
  new_cloud: [
    'supabase_access',
    'organization',
    'create_project',
    'wait_project',
    'api_keys',
    'migrations',
    'auth_config',
    'server_config',
    'deploy_functions',
    'health_check',
  ],
  existing_cloud: ['api_keys', 'migrations', 'auth_config', 'server_config', 'deploy_functions', 'health_check'],
  self_hosted: ['connect', 'migrations', 'server_config', 'check_functions', 'check_auth', 'health_check'],
};

export function planFor(kind: ServerKind): readonly string[] {
  return PLANS[kind];
}

export type StepStatus = 'waiting' | 'active' | 'done' | 'failed';

export interface StepRow {
  step: string;
  label: string;
  status: StepStatus;
  detail: string | null;
}

export interface RunProgress {
  rows: readonly StepRow[];
  done: number;
  total: number;
}

const labelOf = (step: string) => STEP_LABELS[step] ?? step.replace(/_/g, ' ');

/** Every step of the plan, waiting. */
export function startProgress(kind: ServerKind): RunProgress {
  const plan = planFor(kind);
  return {
    rows: plan.map((step) => ({ step, label: labelOf(step), status: 'waiting', detail: null })),
    done: 0,
    total: plan.length,
  };
}

const STEP_NAME = /^[a-z][a-z_]{0,39}$/;
const DETAIL_MAX = 200;

/** A progress event read field by field; null for anything else. */
export function readProgressEvent(message: unknown): ProvisionProgress | null {
  if (typeof message !== 'object' || message === null) return null;
  const { step, status, done, total, detail } = message as Record<string, unknown>;
  if (typeof step !== 'string' || !STEP_NAME.test(step)) return null;
  if (status !== 'active' && status !== 'done' && status !== 'failed') return null;
  if (!Number.isSafeInteger(done) || !Number.isSafeInteger(total)) return null;
  if ((done as number) < 0 || (total as number) < 1 || (done as number) > (total as number)) return null;
  if (detail !== null && detail !== undefined && (typeof detail !== 'string' || detail.length > DETAIL_MAX)) return null;
  return { step, status, done: done as number, total: total as number, detail: detail ?? null };
}

/**
 * Applies one event. Steps run one after another, so an event for a step
 * means every step before it has finished, even when an event on the way
 * was lost. A step that is not in the list is added at its end.
 */
export function reduceProgress(progress: RunProgress, message: unknown): RunProgress {
  const event = readProgressEvent(message);
  if (!event) return progress;
  let rows = progress.rows;
  let index = rows.findIndex((row) => row.step === event.step);
  if (index < 0) {
    rows = [...rows, { step: event.step, label: labelOf(event.step), status: 'waiting', detail: null }];
    index = rows.length - 1;
  }
  const next = rows.map((row, i): StepRow => {
    if (i < index) return row.status === 'done' ? row : { ...row, status: 'done', detail: null };
    if (i > index) return row;
    switch (event.status) {
      case 'active':
        return { ...row, status: 'active', detail: event.detail ?? (row.status === 'active' ? row.detail : null) };
      case 'done':
        return { ...row, status: 'done', detail: null };
      default:
        return { ...row, status: 'failed', detail: event.detail ?? row.detail };
    }
  });
  return { rows: next, done: Math.max(progress.done, event.done), total: event.total };
}

/** Marks the running step failed when the run ended with an error and no failed event arrived. */
export function failProgress(progress: RunProgress): RunProgress {
  if (progress.rows.some((row) => row.status === 'failed')) return progress;
  const index = progress.rows.findIndex((row) => row.status === 'active');
  if (index < 0) return progress;
  return { ...progress, rows: progress.rows.map((row, i) => (i === index ? { ...row, status: 'failed' } : row)) };
}

/** The line under the bar: the running step and its detail, for example "Install the database: Migration 4 of 6". */
export function progressSummary(progress: RunProgress): string {
  const active = progress.rows.find((row) => row.status === 'active' || row.status === 'failed');
  const counted = `${progress.done} of ${progress.total} steps`;
  if (!active) return counted;
  return active.detail ? `${active.label}: ${active.detail}` : active.label;
}
