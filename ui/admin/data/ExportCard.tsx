// "Full data export": every table into one JSON file, with progress, saved
// where the Administrator chooses and recorded on the company server.

import { useEffect, useRef, useState } from 'preact/hooks';

import { host } from '../../bridge/commands';
import { Banner, Button, ProgressBar } from '../../design';
import { REVEAL_FAILED_MESSAGE } from '../../preview/download';
import { adminErrorMessage } from '../forms/errors';
import { NOT_RECORDED_MESSAGE, runFullExport, type ExportDependencies, type ExportOutcome } from './export_run';
import type { ExportProgress } from './full_export';

type Saved = Extract<ExportOutcome, { kind: 'saved' }>;

export function ExportCard({ deps, reveal = (path) => host.showInFolder(path) }: { deps: ExportDependencies; reveal?: (path: string) => Promise<unknown> }) {
  const [progress, setProgress] = useState<(Partial<ExportProgress> & { text: string }) | null>(null);
  const [saved, setSaved] = useState<Saved | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [revealFailed, setRevealFailed] = useState(false);
  const cancelled = useRef(false);
  // Leaving the section stops an export before it asks where to save.
  useEffect(
    () => () => {
      cancelled.current = true;
    },
    [],
  );

  const start = async () => {
    if (progress) return;
    cancelled.current = false;
    setSaved(null);
    setFailure(null);
    setRevealFailed(false);
    setProgress({ text: 'Starting…' });
    try {
      const outcome = await runFullExport(deps, { onProgress: setProgress, cancelled: () => cancelled.current });
      if (outcome.kind === 'saved') setSaved(outcome);
    } catch (error) {
      if (!(error instanceof Error && 'code' in error && error.code === 'CANCELLED')) setFailure(adminErrorMessage(error));
    } finally {
      setProgress(null);
    }
  };

  return (
    <section class="admin-card admin-card--wide" aria-label="Full data export" data-admin-card="full-export">
      <h3 class="admin-card__title">Full data export</h3>
      <p class="muted data-text">
        Every record and setting of your company server in one JSON file of at most 100 MB. The export is recorded in Activity &amp; Audit.
      </p>
      {progress ? (
        <div class="stack">
          <ProgressBar
            label={progress.text}
            value={progress.index !== undefined ? progress.index - 1 : undefined}
            max={progress.total}
            detail={progress.total !== undefined ? `${(progress.index ?? 1) - 1} of ${progress.total} done` : undefined}
          />
          <div class="row row--end">
            <Button onClick={() => (cancelled.current = true)}>Cancel</Button>
          </div>
        </div>
      ) : (
        <div class="row">
          <Button kind="primary" onClick={() => void start()}>
            Export all data (JSON)
          </Button>
        </div>
      )}
      {failure && <Banner kind="error">{failure}</Banner>}
      {saved && (
        <Banner kind={saved.recorded ? 'success' : 'warning'}>
          <p class="data-text" data-export-saved={saved.fileName}>
            Saved “{saved.fileName}”.{' '}
            <Button
              class="admin-actions__button"
              onClick={() => {
                setRevealFailed(false);
                reveal(saved.path).catch(() => setRevealFailed(true));
              }}
            >
              Show in Finder
            </Button>
          </p>
          {!saved.recorded && <p class="data-text">{NOT_RECORDED_MESSAGE}</p>}
          {revealFailed && <p class="data-text">{REVEAL_FAILED_MESSAGE}</p>}
        </Banner>
      )}
    </section>
  );
}
