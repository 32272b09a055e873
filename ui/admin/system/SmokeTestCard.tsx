// "Domain Guard smoke test": asks the twenty fixed questions as the signed-in
// administrator and shows each verdict as it comes, then the summary.

import { useEffect, useRef, useState } from 'preact/hooks';

import { Button, Dialog, ProgressBar } from '../../design';
import type { SystemDeps } from './deps';
import { askingText, runSmokeTest, VERDICT_LABELS, type SmokeProgress } from './smoke';
import { EXPECTATION_LABELS, SMOKE_CASE_COUNT, SMOKE_CASES, SMOKE_DOMAIN_LABELS } from './smoke_cases';

export const SMOKE_INTRO =
  'Asks 20 fixed test questions and checks that the Domain Guard answers, refuses or declines each one as expected.';
export const SMOKE_CONFIRM_TITLE = 'Run the Domain Guard smoke test?';
export const SMOKE_CONFIRM_TEXT =
  'The smoke test asks 20 fixed test questions as you, in Engineering and in QA / QC / Validation, and stops each one as soon as the Domain Guard has decided. It uses a small amount of your company’s AI tokens, and every question is recorded in Activity & Audit like any other question.';

export function SmokeTestCard({ deps }: { deps: SystemDeps }) {
  const [confirming, setConfirming] = useState(false);
  const [progress, setProgress] = useState<SmokeProgress | null>(null);
  const [running, setRunning] = useState(false);
  const stop = useRef<AbortController | null>(null);

  // Leaving the section stops a run.
  useEffect(() => () => stop.current?.abort(), []);

  const start = () => {
    setConfirming(false);
    const controller = new AbortController();
    stop.current = controller;
    setRunning(true);
    setProgress({ asking: null, rows: [], summary: null, stopped: false });
    void runSmokeTest({
      cases: SMOKE_CASES,
      ask: deps.ask,
      clock: deps.clock,
      newSessionId: deps.newId,
      signal: controller.signal,
      onProgress: (next) => {
        if (stop.current === controller) setProgress(next);
      },
    }).finally(() => {
      if (stop.current === controller) {
        stop.current = null;
        setRunning(false);
      }
    });
  };

  const rows = progress?.rows ?? [];
  return (
    <section class="admin-card admin-card--wide" aria-label="Domain Guard smoke test" data-admin-card="smoke-test">
      <h3>Domain Guard smoke test</h3>
      <p>{SMOKE_INTRO}</p>
      <div class="system-actions">
        {running ? (
          <Button onClick={() => stop.current?.abort()}>Stop</Button>
        ) : (
          <Button kind="primary" onClick={() => setConfirming(true)}>
            Run the smoke test
          </Button>
        )}
      </div>
      {running && progress?.asking != null && (
        <ProgressBar label={askingText(progress.asking)} value={rows.length} max={SMOKE_CASE_COUNT} />
      )}
      {progress?.summary && (
        <p class="system-smoke__summary" data-smoke-summary role="status">
          {progress.summary}
        </p>
      )}
      {progress && (
        <ol class="system-smoke">
          {SMOKE_CASES.map((smokeCase, index) => {
            const row = rows[index];
            const state = row ? VERDICT_LABELS[row.verdict.kind] : progress.asking === index + 1 ? 'Asking…' : running ? 'Waiting' : 'Not asked';
            return (
              <li key={smokeCase.id} class="system-smoke__case" data-smoke-case={smokeCase.id} data-verdict={row?.verdict.kind}>
                <div class="system-smoke__head">
                  <span class="system-smoke__domain">{SMOKE_DOMAIN_LABELS[smokeCase.domain]}</span>
                  <span class="muted">{EXPECTATION_LABELS[smokeCase.expect]}</span>
                  <strong class={`system-smoke__verdict system-smoke__verdict--${row?.verdict.kind ?? 'open'}`}>{state}</strong>
                </div>
                <p class="system-smoke__prompt">{smokeCase.prompt}</p>
                {row && <p class="system-smoke__detail">{row.verdict.detail}</p>}
              </li>
            );
          })}
        </ol>
      )}
      {confirming && (
        <Dialog
          title={SMOKE_CONFIRM_TITLE}
          onClose={() => setConfirming(false)}
          actions={
            <>
              <Button onClick={() => setConfirming(false)}>Cancel</Button>
              <Button kind="primary" onClick={start}>
                Ask the 20 questions
              </Button>
            </>
          }
        >
          <p>{SMOKE_CONFIRM_TEXT}</p>
        </Dialog>
      )}
    </section>
  );
}
