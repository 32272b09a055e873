// The upload dialog: reason, description, Level-2 password and file; the file
// is checked on this PC while the user types, "ENTER" runs the upload, and the
// uploaded file, read for the AI, goes to the conversation.

import type { TargetedKeyboardEvent } from 'preact';
import { useEffect, useId, useRef, useState } from 'preact/hooks';

import { useAppState } from '../app/hooks';
import { host as hostCommands, type HashProgress, type PickedFile } from '../bridge/commands';
import { Banner, Button, Dialog, ProgressBar } from '../design';
import type { ByteReader } from '../documents/byte_reader';
import { typeInfo, type DocumentType } from '../documents/checks/document_types';
import { noTypesAllowedMessage, type UploadPolicy } from '../documents/checks/policy';
import { validDescription, validReason } from '../documents/checks/upload_schemas';
import { extractDocument } from '../documents/extract/extract';
import { unreadable, type Extraction } from '../documents/extract/extraction';
import { server } from '../server/connection';
import { holdSession } from '../signin/session_limits';
import { buildAttachment, type UploadAttachment } from './attachment';
import { checkPickedFile, UNREADABLE_MESSAGE, type CheckedFile, type UploadFileHost } from './check';
import { asUploadError } from './errors';
import { runUpload, stagePercent, type StageListener, type StageProgress, type UploadDetails, type UploadResult, type UploadStage } from './flow';
import * as T from './texts';
import './uploads.css';

/** What the dialog uses of the host, the server and the session. */
export interface UploadDialogDeps {
  host: UploadFileHost & {
    uploadPick(extensions: string[]): Promise<PickedFile | null>;
    uploadCancel(handle: string): Promise<null>;
  };
  upload(file: CheckedFile, details: UploadDetails, password: string, onStage: StageListener, signal: AbortSignal): Promise<UploadResult>;
  extract(type: DocumentType, reader: ByteReader): Promise<Extraction>;
  /** Takes a busy mark; the function returned gives it back. */
  hold(): () => void;
}

export const appUploadDeps: UploadDialogDeps = {
  host: hostCommands,
  upload: (file, details, password, onStage, signal) => runUpload(file, details, password, onStage, signal, { connection: server }),
  extract: (type, reader) => extractDocument(type, reader),
  hold: holdSession,
};

export interface UploadDialogProps {
  onClose(): void;
  /** Receives the uploaded file; the dialog closes after it. */
  onAttached(attachment: UploadAttachment): void;
  /** The company's upload policy; the session settings' by default. */
  policy?: UploadPolicy;
  deps?: UploadDialogDeps;
}

interface Checking {
  fileName: string;
  handle: string | null;
  progress: HashProgress | null;
}

type Stage = UploadStage | 'extract';

/** The extensions a pick offers for the allowed types. */
export function pickExtensions(types: readonly DocumentType[]): string[] {
  return types.flatMap((type) => typeInfo(type).extensions);
}

function release(deps: UploadDialogDeps, handle: string): void {
  void deps.host.uploadRelease(handle).catch(() => undefined);
}

export function UploadDialog({ onClose, onAttached, policy: givenPolicy, deps = appUploadDeps }: UploadDialogProps) {
  const settings = useAppState((s) => s.sessionSettings);
  const policy: UploadPolicy = givenPolicy ?? { allowedTypes: settings.allowedTypes, uploadMaxMb: settings.uploadMaxMb };
  const id = useId();
  const formId = `${id}-form`;

  const [reason, setReason] = useState('');
  const [description, setDescription] = useState('');
  const [touched, setTouched] = useState({ reason: false, description: false });
  const [hasPassword, setHasPassword] = useState(false);
  const [showPassword, setShowPassword] = useState(false);
  const [chosen, setChosen] = useState<CheckedFile | null>(null);
  const [fileMessage, setFileMessage] = useState<string | null>(null);
  const [checking, setChecking] = useState<Checking | null>(null);
  const [running, setRunning] = useState(false);
  const [stage, setStage] = useState<Stage | null>(null);
  const [progress, setProgress] = useState<StageProgress | null>(null);
  const [uploadMessage, setUploadMessage] = useState<string | null>(null);
  const [blocked, setBlocked] = useState(false);

  const password = useRef<HTMLInputElement>(null);
  const picks = useRef(0);
  const controller = useRef<AbortController | null>(null);
  const chosenRef = useRef<CheckedFile | null>(null);
  const checkingHandle = useRef<string | null>(null);
  // Choose file is off while the chosen file is checked: when it had the
  // focus, the focus goes to Stop checking meanwhile and back to Choose file
  // after, instead of being lost to the page.
  const fileRow = useRef<HTMLDivElement>(null);
  const chooseHadFocus = useRef(false);
  const mounted = useRef(true);

  const choose = (file: CheckedFile | null) => {
    chosenRef.current = file;
    setChosen(file);
  };

  // Whatever the dialog holds goes when it goes.
  useEffect(
    () => () => {
      mounted.current = false;
      controller.current?.abort();
      const handle = checkingHandle.current;
      if (handle !== null) {
        void deps.host.uploadCancel(handle).catch(() => undefined);
        release(deps, handle);
      }
      if (chosenRef.current) release(deps, chosenRef.current.handle);
    },
    [],
  );

  useEffect(() => {
    const row = fileRow.current;
    if (!chooseHadFocus.current || !row) return;
    const active = row.ownerDocument.activeElement;
    const choose = row.querySelector<HTMLElement>('[data-testid="upload-choose"]');
    if (active && active !== row.ownerDocument.body && active !== choose) {
      chooseHadFocus.current = false;
      return;
    }
    const target = checking ? row.querySelector<HTMLElement>('[data-testid="upload-stop-checking"]') : choose;
    if (!checking) chooseHadFocus.current = false;
    target?.focus();
  }, [checking !== null]);

  const validReasonText = validReason(reason);
  const validDescriptionText = validDescription(description);
  const canSubmit =
    validReasonText !== null &&
    validDescriptionText !== null &&
    hasPassword &&
    chosen !== null &&
    checking === null &&
    !running &&
    !blocked;

  const pickFile = async () => {
    if (controller.current) return;
    const mine = ++picks.current;
    setFileMessage(null);
    setUploadMessage(null);
    if (policy.allowedTypes.length === 0) {
      setFileMessage(noTypesAllowedMessage);
      return;
    }
    let picked: PickedFile | null;
    try {
      picked = await deps.host.uploadPick(pickExtensions(policy.allowedTypes));
    } catch {
      if (mounted.current && mine === picks.current) setFileMessage(UNREADABLE_MESSAGE);
      return;
    }
    const handle = picked?.handle ?? null;
    if (!mounted.current || controller.current || mine !== picks.current) {
      if (handle !== null) release(deps, handle);
      return;
    }
    if (picked === null) return;

    if (chosenRef.current) release(deps, chosenRef.current.handle);
    choose(null);
    chooseHadFocus.current = fileRow.current?.contains(fileRow.current.ownerDocument.activeElement) ?? false;
    checkingHandle.current = handle;
    setChecking({ fileName: picked.fileName, handle, progress: null });
    const giveBack = deps.hold();
    try {
      const result = await checkPickedFile({ handle, fileName: picked.fileName, sizeBytes: picked.sizeBytes }, policy, (hashProgress) => {
        if (mounted.current && mine === picks.current) setChecking((c) => (c ? { ...c, progress: hashProgress } : c));
      }, deps.host);
      if (!mounted.current || mine !== picks.current) {
        if (result.ok) release(deps, result.file.handle);
        return;
      }
      checkingHandle.current = null;
      setChecking(null);
      if (result.ok) choose(result.file);
      else setFileMessage(result.message);
    } finally {
      giveBack();
    }
  };

  const stopChecking = () => {
    const handle = checkingHandle.current;
    if (handle !== null) void deps.host.uploadCancel(handle).catch(() => undefined);
  };

  const submit = async (event?: Event) => {
    event?.preventDefault();
    if (!canSubmit || !chosen || validReasonText === null || validDescriptionText === null) return;
    const field = password.current!;
    const secret = field.value;
    field.value = '';
    setHasPassword(false);
    setUploadMessage(null);
    const file = chosen;
    const details: UploadDetails = { reason: validReasonText, description: validDescriptionText };
    const abort = new AbortController();
    controller.current = abort;
    setRunning(true);
    const giveBack = deps.hold();
    try {
      const result = await deps.upload(file, details, secret, (next, nextProgress) => {
        if (!mounted.current) return;
        setStage(next);
        setProgress(nextProgress ?? null);
      }, abort.signal);
      if (!mounted.current) return;
      setStage('extract');
      setProgress(null);
      // The upload is on record now: whatever the reading does, the file is attached.
      const extraction = await deps.extract(file.type, file.source).catch(() => unreadable());
      if (!mounted.current) return;
      onAttached(buildAttachment(file, details, result, extraction));
      release(deps, file.handle);
      choose(null);
      controller.current = null;
      onClose();
    } catch (error) {
      if (!mounted.current) return;
      const failure = asUploadError(error);
      setStage(null);
      setProgress(null);
      setUploadMessage(failure.message);
      if (failure.code === 'LEVEL2_LOCKED' || failure.code === 'LEVEL2_MISSING') setBlocked(true);
      if (failure.code === 'FILE_CHANGED') {
        release(deps, file.handle);
        choose(null);
      }
    } finally {
      giveBack();
      if (controller.current === abort) controller.current = null;
      if (mounted.current) setRunning(false);
    }
  };

  const close = () => {
    if (!controller.current) onClose();
  };

  const onDescriptionKey = (event: TargetedKeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === 'Enter' && event.currentTarget.value.includes('\n')) event.preventDefault();
  };

  const reasonError = touched.reason && validReasonText === null ? T.REASON_ERROR : null;
  const descriptionError = touched.description && validDescriptionText === null ? T.DESCRIPTION_ERROR : null;
  const cancellable = running && (stage === 'level2' || stage === 'prepare' || stage === 'upload' || stage === 'verify');
  const busy = running || checking !== null;

  return (
    <Dialog
      title={T.DIALOG_TITLE}
      onClose={close}
      dismissible={!running}
      size="medium"
      actions={
        <>
          <Button data-testid="upload-cancel" onClick={close} disabled={running}>
            {T.CANCEL}
          </Button>
          <Button kind="primary" type="submit" form={formId} data-testid="upload-submit" disabled={!canSubmit}>
            {T.SUBMIT}
          </Button>
        </>
      }
    >
      <button type="button" class="upload-dialog__close banner__close" aria-label={T.CLOSE} data-testid="upload-close" onClick={close}>
        ×
      </button>
      <form id={formId} class="stack upload-dialog" onSubmit={submit} noValidate>
        <div class={reasonError ? 'field field--invalid' : 'field'}>
          <label class="field__label" for={`${id}-reason`}>
            {T.REASON_LABEL}
          </label>
          <div class="choice-row" role="group" aria-label={T.QUICK_REASONS_LABEL}>
            {T.QUICK_REASONS.map((quick) => (
              <Button
                key={quick}
                aria-pressed={reason === quick}
                disabled={running}
                onClick={() => {
                  setReason(quick);
                  setTouched((t) => ({ ...t, reason: true }));
                }}
              >
                {quick}
              </Button>
            ))}
          </div>
          <input
            id={`${id}-reason`}
            data-testid="upload-reason"
            class="field__input"
            type="text"
            data-autofocus=""
            value={reason}
            maxLength={T.REASON_MAX}
            disabled={running}
            aria-invalid={reasonError ? 'true' : undefined}
            aria-describedby={`${id}-reason-help ${id}-reason-count${reasonError ? ` ${id}-reason-error` : ''}`}
            onInput={(e) => setReason(e.currentTarget.value)}
            onBlur={() => setTouched((t) => ({ ...t, reason: true }))}
          />
          <div class="field__meta">
            <span id={`${id}-reason-help`} class="field__hint">
              {T.REASON_HELP}
            </span>
            <span id={`${id}-reason-count`} class="field__counter">
              {T.counterText(reason.length, T.REASON_MAX)}
            </span>
          </div>
          {reasonError && (
            <p id={`${id}-reason-error`} class="field__error" data-testid="upload-reason-error">
              {reasonError}
            </p>
          )}
        </div>

        <div class={descriptionError ? 'field field--invalid' : 'field'}>
          <label class="field__label" for={`${id}-description`}>
            {T.DESCRIPTION_LABEL}
          </label>
          <textarea
            id={`${id}-description`}
            data-testid="upload-description"
            class="field__input field__input--multi"
            rows={2}
            value={description}
            maxLength={T.DESCRIPTION_MAX}
            disabled={running}
            aria-invalid={descriptionError ? 'true' : undefined}
            aria-describedby={`${id}-description-help ${id}-description-count${descriptionError ? ` ${id}-description-error` : ''}`}
            onInput={(e) => setDescription(e.currentTarget.value)}
            onKeyDown={onDescriptionKey}
            onBlur={() => setTouched((t) => ({ ...t, description: true }))}
          />
          <div class="field__meta">
            <span id={`${id}-description-help`} class="field__hint">
              {T.DESCRIPTION_HELP}
            </span>
            <span id={`${id}-description-count`} class="field__counter">
              {T.counterText(description.length, T.DESCRIPTION_MAX)}
            </span>
          </div>
          {descriptionError && (
            <p id={`${id}-description-error`} class="field__error" data-testid="upload-description-error">
              {descriptionError}
            </p>
          )}
        </div>

        <div class="field">
          <label class="field__label" for={`${id}-password`}>
            {T.PASSWORD_LABEL}
          </label>
          <div class="upload-dialog__password">
            <input
              ref={password}
              id={`${id}-password`}
              data-testid="upload-password"
              class="field__input"
              type={(showPassword ? 'text' : 'password') as 'text'}
              maxLength={T.PASSWORD_MAX}
              autoComplete="off"
              spellcheck={false}
              autoCapitalize="off"
              disabled={running || blocked}
              aria-describedby={`${id}-password-help`}
              onInput={(e) => setHasPassword(e.currentTarget.value !== '')}
            />
            <Button
              data-testid="upload-password-toggle"
              aria-pressed={showPassword}
              aria-controls={`${id}-password`}
              onClick={() => setShowPassword((shown) => !shown)}
            >
              {showPassword ? T.HIDE_PASSWORD : T.SHOW_PASSWORD}
            </Button>
          </div>
          <span id={`${id}-password-help`} class="field__hint">
            {T.PASSWORD_HELP}
          </span>
        </div>

        <div ref={fileRow} class="field" role="group" aria-labelledby={`${id}-file-label`}>
          <span id={`${id}-file-label`} class="field__label">
            {T.FILE_LABEL}
          </span>
          <div class="row">
            <Button data-testid="upload-choose" disabled={busy} onClick={() => void pickFile()}>
              {T.CHOOSE_FILE}
            </Button>
            <span data-testid="upload-file-name" class="upload-dialog__file-name">
              {checking ? checking.fileName : chosen ? `${chosen.fileName} (${T.sizeText(chosen.sizeBytes)})` : T.NO_FILE}
            </span>
          </div>
          <span class="field__hint">{T.fileHelp(policy)}</span>
          {checking && (
            <div class="stack upload-dialog__work" data-testid="upload-checking">
              <p class="upload-dialog__status">{T.CHECKING_TEXT}</p>
              <ProgressBar
                label={T.CHECK_PROGRESS_LABEL}
                {...(checking.progress && checking.progress.totalBytes > 0
                  ? { value: checking.progress.doneBytes, max: checking.progress.totalBytes }
                  : {})}
              />
              <div class="row">
                <Button data-testid="upload-stop-checking" onClick={stopChecking} disabled={checking.handle === null}>
                  {T.STOP_CHECKING}
                </Button>
              </div>
            </div>
          )}
          {fileMessage && (
            <p class="field__error" role="alert" data-testid="upload-file-message">
              {fileMessage}
            </p>
          )}
        </div>

        {stage && (
          <div class="stack upload-dialog__work" data-testid="upload-stage">
            {stage === 'extract' ? (
              <p class="upload-dialog__status" role="status">
                {T.READING_TEXT}
              </p>
            ) : stage === 'upload' || stage === 'verify' ? (
              <>
                <p class="upload-dialog__status" role="status">
                  {`${T.STAGE_TEXTS[stage]} ${stagePercent(progress)} %`}
                </p>
                <ProgressBar label={T.UPLOAD_PROGRESS_LABEL} value={stagePercent(progress)} max={100} />
              </>
            ) : (
              <p class="upload-dialog__status" role="status">
                {T.STAGE_TEXTS[stage]}
              </p>
            )}
            {cancellable && (
              <div class="row">
                <Button kind="danger" data-testid="upload-abort" onClick={() => controller.current?.abort()}>
                  {T.CANCEL_UPLOAD}
                </Button>
              </div>
            )}
          </div>
        )}

        {uploadMessage && (
          <div data-testid="upload-message">
            <Banner kind="warning">{uploadMessage}</Banner>
          </div>
        )}
        <p class="muted upload-dialog__notice">{T.NOTICE_TEXT}</p>
      </form>
    </Dialog>
  );
}
