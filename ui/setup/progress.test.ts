import { describe, expect, it } from 'vitest';

import { failProgress, progressSummary, readProgressEvent, reduceProgress, startProgress, type RunProgress } from './progress';

const event = (step: string, status: string, done: number, total: number, detail: string | null = null) => ({
  step,
  status,
  done,
  total,
  detail,
});

function apply(progress: RunProgress, ...events: unknown[]): RunProgress {
  return events.reduce<RunProgress>((p, e) => reduceProgress(p, e), progress);
}

const statuses = (p: RunProgress) => p.rows.map((r) => `${r.step}:${r.status}`);

describe('progress of a run', () => {
  it('lists each plan in the host order', () => {
    expect(startProgress('new_cloud').rows).toHaveLength(10);
    expect(startProgress('existing_cloud').rows.map((r) => r.step)[0]).toBe('api_keys');
    expect(startProgress('self_hosted').rows.map((r) => r.step)).toEqual([
      'connect',
      'migrations',
      'server_config',
      'check_functions',
      'check_auth',
      'health_check',
    ]);
  });

  it('shows the detail inside a step and clears it when the step is done', () => {
    let p = apply(
      startProgress('self_hosted'),
      event('connect', 'active', 0, 6),
      event('connect', 'done', 1, 6),
      event('migrations', 'active', 1, 6),
      event('migrations', 'active', 1, 6, 'Migration 4 of 6'),
    );
    expect(p.rows[1]).toMatchObject({ status: 'active', detail: 'Migration 4 of 6' });
    expect(progressSummary(p)).toBe('Install the database: Migration 4 of 6');
    p = apply(p, event('migrations', 'done', 2, 6));
    expect(p.rows[1]).toMatchObject({ status: 'done', detail: null });
    expect(p.done).toBe(2);
  });

  it('counts earlier steps as done when their events were lost', () => {
    const p = apply(startProgress('existing_cloud'), event('auth_config', 'active', 2, 6));
    expect(statuses(p).slice(0, 3)).toEqual(['api_keys:done', 'migrations:done', 'auth_config:active']);
    expect(p.rows[3]!.status).toBe('waiting');
  });

  it('keeps the last detail on a failed step, and verified steps of a repeated run count as done', () => {
    let p = apply(
      startProgress('existing_cloud'),
      event('api_keys', 'done', 1, 6),
      event('migrations', 'done', 2, 6),
      event('auth_config', 'done', 3, 6),
      event('server_config', 'active', 3, 6),
      event('deploy_functions', 'active', 4, 6, 'Function 3 of 9'),
      event('deploy_functions', 'failed', 4, 6, null),
    );
    expect(p.rows[4]).toMatchObject({ status: 'failed', detail: 'Function 3 of 9' });
    expect(p.done).toBe(4);
    expect(progressSummary(p)).toBe('Deploy the server functions: Function 3 of 9');
    // A failure without its event marks the running step.
    p = failProgress(apply(startProgress('self_hosted'), event('connect', 'active', 0, 6)));
    expect(p.rows[0]!.status).toBe('failed');
  });

  it('adds a step it does not know at the end', () => {
    const p = apply(startProgress('self_hosted'), event('rotate_keys', 'active', 6, 7));
    expect(p.rows.at(-1)).toMatchObject({ step: 'rotate_keys', label: 'rotate keys', status: 'active' });
    expect(p.total).toBe(7);
  });

  it.each([
    ['not an object', 'connect'],
    ['an unknown status', event('connect', 'running', 0, 6)],
    ['done above total', event('connect', 'done', 7, 6)],
    ['a negative count', event('connect', 'done', -1, 6)],
    ['a fractional count', event('connect', 'done', 0.5, 6)],
    ['a numeric detail', event('connect', 'active', 0, 6, 4 as unknown as string)],
    ['a step name with markup', event('<b>', 'active', 0, 6)],
  ])('ignores an event with %s', (_, message) => {
    expect(readProgressEvent(message)).toBeNull();
    const start = startProgress('self_hosted');
    expect(reduceProgress(start, message)).toBe(start);
  });
});
