// "Diagnostics": a file with this PC's technical status for support.

import { useState } from 'preact/hooks';

import { RUNNING_VERSION } from '../../app/updates';
import { Banner, Button } from '../../design';
import { displayMessage } from '../../server/functions';
import type { SystemDeps } from './deps';
import { buildDiagnostics, diagnosticsFileBase64Url, diagnosticsFileName } from './diagnostics';
import { checkReachability } from './system';

export const DIAGNOSTICS_TEXT =
  'Save a file with this PC’s technical status for Brimwell support. It holds no names, usernames, PC name, prompts, answers, files, keys or codes.';
export const DIAGNOSTICS_SAVED = 'Diagnostics file saved.';

export function DiagnosticsCard({ deps }: { deps: SystemDeps }) {
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  const save = async () => {
    setBusy(true);
    setFailure(null);
    try {
      const [app, device, reachability] = await Promise.all([
        deps.host.appInfo().catch(() => null),
        deps.host.deviceInfo().catch(() => null),
        checkReachability(deps.connection, deps.monotonic),
      ]);
      const now = deps.now();
      const diagnostics = buildDiagnostics({
        now,
        appVersion: RUNNING_VERSION,
        osVersion: app?.osVersion ?? null,
        deviceId: device?.deviceId ?? null,
        keyScope: device?.keyScope ?? null,
        origin: deps.connection.current()?.backendUrl ?? '',
        reachable: reachability.reachable,
        roundTripMs: reachability.reachable ? reachability.roundTripMs : null,
        preferences: deps.preferences(),
      });
      const path = await deps.host.saveFile(diagnosticsFileName(now), diagnosticsFileBase64Url(diagnostics), 'JSON file', ['json']);
      if (path !== null) deps.confirm(DIAGNOSTICS_SAVED);
    } catch (error) {
      setFailure(displayMessage(error));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section class="admin-card" aria-label="Diagnostics" data-admin-card="diagnostics">
      <h3>Diagnostics</h3>
      <p>{DIAGNOSTICS_TEXT}</p>
      <div>
        <Button busy={busy} onClick={() => void save()}>
          Save diagnostics file
        </Button>
      </div>
      {failure && <Banner kind="error">{failure}</Banner>}
    </section>
  );
}
