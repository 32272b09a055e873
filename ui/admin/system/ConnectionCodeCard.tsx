// "PC connection code": hidden until the administrator's Level-2 password
// shows it; built here from this PC's connection and the company server's
// secret, and forgotten on "Hide" and when the section is left.

import { useEffect, useRef, useState } from 'preact/hooks';

import { AppError } from '../../bridge/errors';
import { Banner, Button } from '../../design';
import { Level2Dialog } from '../forms/ReasonDialog';
import { istDateTime } from '../time';
import { buildConnectionCode } from './connection_code';
import type { SystemDeps } from './deps';

export const CODE_HIDDEN_TEXT = 'PC connection code hidden';
export const SHOW_CODE_TEXT =
  'Enter your Level-2 password to show the PC connection code. Your company server checks it, and the code it shows is always the same one.';
export const CODE_AUDIT_TEXT = 'Showing the code is recorded in the admin audit log.';
const COPIED_FOR_MS = 2_000;

interface ShownCode {
  code: string;
  createdAt: number;
}

function secretAnswer(answer: Record<string, unknown>): { secret: string; createdAt: number } {
  const { secret, createdAt } = answer;
  if (typeof secret !== 'string' || typeof createdAt !== 'number' || !Number.isSafeInteger(createdAt) || createdAt < 0) {
    throw new AppError('BAD_RESPONSE');
  }
  return { secret, createdAt };
}

/** Asks the company server for the secret and builds the code; the host's own parser must accept it. */
async function fetchCode(deps: SystemDeps, level2Password: string): Promise<ShownCode> {
  const connection = deps.connection.require();
  const { secret, createdAt } = secretAnswer(await deps.callPcManagement('connectionCodeShow', { level2Password }));
  const code = buildConnectionCode({ backendUrl: connection.backendUrl, publishableKey: connection.publishableKey, secret });
  const parsed = await deps.host.connectionParse(code);
  if (parsed.backendUrl !== connection.backendUrl || parsed.publishableKey !== connection.publishableKey || parsed.secret !== secret) {
    throw new AppError('BAD_RESPONSE');
  }
  return { code, createdAt };
}

export function ConnectionCodeCard({ deps }: { deps: SystemDeps }) {
  const [shown, setShown] = useState<ShownCode | null>(null);
  const [asking, setAsking] = useState(false);
  const [copied, setCopied] = useState(false);
  const [copyFailed, setCopyFailed] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
    },
    [],
  );

  const hide = () => {
    setShown(null);
    setCopied(false);
    setCopyFailed(false);
  };

  const copy = async () => {
    if (!shown) return;
    try {
      await deps.copyText(shown.code);
      setCopyFailed(false);
      setCopied(true);
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
      copiedTimer.current = setTimeout(() => setCopied(false), COPIED_FOR_MS);
    } catch {
      setCopyFailed(true);
    }
  };

  return (
    <section class="admin-card admin-card--wide" aria-label="PC connection code" data-admin-card="connection-code">
      <h3>PC connection code</h3>
      {shown === null ? (
        <>
          <p class="muted" data-connection-code-hidden>
            {CODE_HIDDEN_TEXT}
          </p>
          <div>
            <Button onClick={() => setAsking(true)}>Show</Button>
          </div>
        </>
      ) : (
        <>
          <label class="system-code">
            <span class="visually-hidden">PC connection code</span>
            <input
              class="system-code__value"
              readOnly
              value={shown.code}
              data-connection-code
              spellcheck={false}
              autoComplete="off"
              onFocus={(event) => event.currentTarget.select()}
            />
          </label>
          <p class="muted">Code made {istDateTime(new Date(shown.createdAt * 1000))} IST</p>
          <div class="system-actions">
            <Button onClick={() => void copy()}>{copied ? 'Copied' : 'Copy'}</Button>
            <Button onClick={hide}>Hide</Button>
          </div>
          {copyFailed && <Banner kind="error">The code could not be copied. Select it and copy it by hand.</Banner>}
        </>
      )}
      <p class="muted">{CODE_AUDIT_TEXT}</p>
      {asking && (
        <Level2Dialog
          title="Show the PC connection code"
          text={SHOW_CODE_TEXT}
          confirmLabel="Show code"
          onConfirm={async (level2Password) => setShown(await fetchCode(deps, level2Password))}
          onClose={() => setAsking(false)}
        />
      )}
    </section>
  );
}
