// The files the preview offers to save: one button each (the first primary),
// then what the last save did.
import { useEffect, useRef, useState } from 'preact/hooks';

import { Banner, Button } from '../../design';
import { DownloadError, downloadFile, NOT_RECORDED_WARNING, REVEAL_FAILED_MESSAGE, SAVE_FAILED_MESSAGE, SAVED_TEXT, type DownloadDependencies } from '../download';
import { SHOW_IN_FOLDER_LABEL } from '../texts';
import type { PreviewDownload } from '../views';

type BarState =
  | { kind: 'idle' }
  | { kind: 'saving'; key: string }
  | { kind: 'saved'; path: string; fileName: string; recorded: boolean; revealFailed: boolean }
  | { kind: 'failed'; message: string };

export interface DownloadBarProps {
  downloads: PreviewDownload[];
  promptId: string | null;
  deps: DownloadDependencies;
  showInFolder: (path: string) => Promise<unknown>;
}

export function DownloadBar({ downloads, promptId, deps, showInFolder }: DownloadBarProps) {
  const [state, setState] = useState<BarState>({ kind: 'idle' });
  const mounted = useRef(true);
  useEffect(() => () => void (mounted.current = false), []);
  const update = (next: BarState) => {
    if (mounted.current) setState(next);
  };
  if (downloads.length === 0) return null;
  const busy = state.kind === 'saving';

  const save = async (entry: PreviewDownload) => {
    if (busy) return;
    update({ kind: 'saving', key: entry.key });
    try {
      const outcome = await downloadFile(entry, promptId, deps);
      update(outcome.kind === 'cancelled' ? { kind: 'idle' } : { kind: 'saved', path: outcome.path, fileName: outcome.fileName, recorded: outcome.recorded, revealFailed: false });
    } catch (failure) {
      update({ kind: 'failed', message: failure instanceof DownloadError ? failure.message : SAVE_FAILED_MESSAGE });
    }
  };

  const reveal = async (saved: Extract<BarState, { kind: 'saved' }>) => {
    try {
      await showInFolder(saved.path);
      update({ ...saved, revealFailed: false });
    } catch {
      update({ ...saved, revealFailed: true });
    }
  };

  return (
    <div class="preview-downloads">
      <div class="preview-downloads__buttons">
        {downloads.map((entry, index) => (
          <Button
            key={entry.key}
            kind={index === 0 ? 'primary' : 'secondary'}
            title={entry.fileName}
            busy={state.kind === 'saving' && state.key === entry.key}
            disabled={busy}
            onClick={() => void save(entry)}
          >
            {entry.label}
          </Button>
        ))}
      </div>
      <p class="preview-downloads__name">{downloads[0]!.fileName}</p>
      {state.kind === 'saved' && (
        <div class="preview-downloads__result">
          <p role="status">
            {SAVED_TEXT}: {state.fileName}
          </p>
          <Button kind="ghost" onClick={() => void reveal(state)}>
            {SHOW_IN_FOLDER_LABEL}
          </Button>
          {state.revealFailed && <Banner kind="warning">{REVEAL_FAILED_MESSAGE}</Banner>}
          {!state.recorded && <Banner kind="warning">{NOT_RECORDED_WARNING}</Banner>}
        </div>
      )}
      {state.kind === 'failed' && (
        <Banner kind="error" onDismiss={() => update({ kind: 'idle' })}>
          {state.message}
        </Banner>
      )}
    </div>
  );
}
