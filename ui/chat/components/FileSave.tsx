// Saving a file made from an answer: the work's progress, the saved file's
// name and warnings, or the failure's message.
import { createContext } from 'preact';
import { useContext, useRef, useState } from 'preact/hooks';

import { appStore } from '../../app/state';
import { Banner } from '../../design';
import { exportContextWithFont } from '../../preview/services';
import {
  buildAndSave,
  platformSaveDependencies,
  SAVE_FAILED_MESSAGE,
  SaveFailure,
  type AnswerFileRequest,
  type SaveDependencies,
} from './answer_files';

/** How files are built and saved; tests provide their own. */
export const SaveDependenciesContext = createContext<SaveDependencies>(platformSaveDependencies);

export type SaveState =
  | { kind: 'idle' }
  | { kind: 'building' }
  | { kind: 'saving' }
  | { kind: 'saved'; fileName: string; warnings: string[] }
  | { kind: 'failed'; message: string };

export function useFileSave(request: () => AnswerFileRequest) {
  const deps = useContext(SaveDependenciesContext);
  const [state, setState] = useState<SaveState>({ kind: 'idle' });
  const running = useRef(false);
  const start = async () => {
    if (running.current) return;
    running.current = true;
    try {
      const wanted = request();
      const context = await exportContextWithFont(appStore.get(), wanted.answerText);
      const outcome = await buildAndSave(wanted, context, deps, (stage) => setState({ kind: stage }));
      setState(outcome.kind === 'saved' ? { kind: 'saved', fileName: outcome.fileName, warnings: outcome.warnings } : { kind: 'idle' });
    } catch (failure) {
      setState({ kind: 'failed', message: failure instanceof SaveFailure ? failure.message : SAVE_FAILED_MESSAGE });
    } finally {
      running.current = false;
    }
  };
  const busy = state.kind === 'building' || state.kind === 'saving';
  return { state, busy, start, dismiss: () => setState({ kind: 'idle' }) };
}

/** What a save is doing or did, below the control that started it. */
export function FileSaveStatus({ state, onDismiss }: { state: SaveState; onDismiss: () => void }) {
  switch (state.kind) {
    case 'building':
    case 'saving':
      return (
        <p class="answer__save-progress" role="status">
          <span class="spinner" aria-hidden="true" />
          {state.kind === 'building' ? 'Making the file…' : 'Choose where to save the file…'}
        </p>
      );
    case 'saved':
      return (
        <div class="answer__save-result">
          <p role="status">Saved: {state.fileName}</p>
          {state.warnings.map((warning) => (
            <Banner key={warning} kind="warning">
              {warning}
            </Banner>
          ))}
        </div>
      );
    case 'failed':
      return (
        <Banner kind="error" onDismiss={onDismiss}>
          {state.message}
        </Banner>
      );
    default:
      return null;
  }
}
