// A11 System & Updates: the company server's reachability, the versions and
// updates, the company server's update, the version for all PCs, the
// diagnostics file, the PC connection code and the Domain Guard smoke test.

import type { ComponentChildren } from 'preact';
import { useMemo, useState } from 'preact/hooks';

import { asksHostForUpdates, installChannel, isNewerVersion, mayApproveRunningVersion, RUNNING_VERSION, toUpdateOffer } from '../../app/updates';
import { CATALOGUE_VERSION } from '../../catalogue/catalogue';
import { Banner, Button } from '../../design';
import { displayMessage } from '../../server/functions';
import { AdminSection } from '../forms/AdminSection';
import { adminErrorMessage } from '../forms/errors';
import { useLoad } from '../forms/useLoad';
import { ConnectionCodeCard } from './ConnectionCodeCard';
import { appSystemDeps, type SystemDeps } from './deps';
import { DiagnosticsCard } from './DiagnosticsCard';
import { ServerUpdateCard } from './ServerUpdateCard';
import { SmokeTestCard } from './SmokeTestCard';
import {
  approvedText,
  approveVersionPrompt,
  availableText,
  byHandText,
  checkReachability,
  NEWEST_VERSION_TEXT,
  roundTripText,
  SYSTEM_INTRO,
  SYSTEM_TITLE,
  type Reachability,
  type ServerSettings,
} from './system';

import './system.css';

interface SystemData {
  settings: ServerSettings;
  reachability: Reachability;
}

function Row({ label, children }: { label: string; children: ComponentChildren }) {
  return (
    <div class="system-row">
      <dt>{label}</dt>
      <dd>{children}</dd>
    </div>
  );
}

function ConnectionsCard({ deps, reachability, onChecked }: { deps: SystemDeps; reachability: Reachability; onChecked: (r: Reachability) => void }) {
  const [busy, setBusy] = useState(false);
  const origin = deps.connection.current()?.backendUrl ?? '—';
  const checkAgain = async () => {
    setBusy(true);
    try {
      onChecked(await checkReachability(deps.connection, deps.monotonic));
    } finally {
      setBusy(false);
    }
  };
  return (
    <section class="admin-card" aria-label="Connections" data-admin-card="connections">
      <h3>Connections</h3>
      <dl class="system-rows">
        <Row label="Company server address">{origin}</Row>
        <Row label="Company server">
          {reachability.reachable ? (
            <span data-reachable="true">
              Connected <span class="muted">{roundTripText(reachability.roundTripMs)}</span>
            </span>
          ) : (
            <span data-reachable="false">
              Cannot be reached <span class="muted">{reachability.message}</span>
            </span>
          )}
        </Row>
      </dl>
      <div>
        <Button busy={busy} onClick={() => void checkAgain()}>
          Check again
        </Button>
      </div>
    </section>
  );
}

type UpdateResult = { kind: 'newest' } | { kind: 'available'; version: string; notes: string | null } | { kind: 'by_hand' } | { kind: 'failed'; message: string };

function releaseNotes(answer: unknown): string | null {
  const notes = typeof answer === 'object' && answer !== null ? (answer as { notes?: unknown }).notes : null;
  return typeof notes === 'string' && notes.trim() !== '' ? notes.trim() : null;
}

function VersionsCard({ deps, settings, approvedVersion }: { deps: SystemDeps; settings: ServerSettings; approvedVersion: string | null }) {
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<UpdateResult | null>(null);
  const check = async () => {
    setBusy(true);
    setResult(null);
    try {
      const installKind = await deps.host.appInfo().then((info) => info.installKind, () => null);
      const channel = installChannel(deps.buildChannel, installKind);
      if (!asksHostForUpdates(channel)) {
        setResult({ kind: 'by_hand' });
        return;
      }
      const answer: unknown = await deps.host.updateCheck();
      const offer = toUpdateOffer(answer);
      setResult(offer && isNewerVersion(offer.version, RUNNING_VERSION) ? { kind: 'available', version: offer.version, notes: releaseNotes(answer) } : { kind: 'newest' });
    } catch (error) {
      setResult({ kind: 'failed', message: displayMessage(error) });
    } finally {
      setBusy(false);
    }
  };
  return (
    <section class="admin-card" aria-label="Versions and updates" data-admin-card="versions">
      <h3>Versions and updates</h3>
      <dl class="system-rows">
        <Row label="App version">{RUNNING_VERSION}</Row>
        <Row label="Domain catalogue (this app)">{CATALOGUE_VERSION}</Row>
        {settings.catalogueVersion !== null && <Row label="Domain catalogue (company server)">{settings.catalogueVersion}</Row>}
        <Row label="Update policy">{settings.updatePolicy}</Row>
      </dl>
      <div>
        <Button busy={busy} onClick={() => void check()}>
          Check for updates
        </Button>
      </div>
      <div aria-live="polite" data-update-result>
        {result?.kind === 'newest' && <p>{NEWEST_VERSION_TEXT}</p>}
        {result?.kind === 'by_hand' && (
          <p>
            {!isNewerVersion(approvedVersion ?? '', RUNNING_VERSION) && `${NEWEST_VERSION_TEXT} `}
            {byHandText(approvedVersion, RUNNING_VERSION)}
          </p>
        )}
        {result?.kind === 'available' && (
          <>
            <p>{availableText(result.version)}</p>
            {result.notes && (
              <details>
                <summary>Release notes</summary>
                <p class="system-notes">{result.notes}</p>
              </details>
            )}
          </>
        )}
        {result?.kind === 'failed' && <Banner kind="error">{result.message}</Banner>}
      </div>
    </section>
  );
}

function ApproveCard({ deps, approvedVersion, onApproved }: { deps: SystemDeps; approvedVersion: string | null; onApproved: () => void }) {
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const mayApprove = mayApproveRunningVersion(approvedVersion);
  const approve = async () => {
    setBusy(true);
    setFailure(null);
    try {
      await deps.call('admin-settings', 'approveVersion', { version: RUNNING_VERSION });
      deps.confirm(approvedText(RUNNING_VERSION));
      onApproved();
    } catch (error) {
      setFailure(adminErrorMessage(error));
    } finally {
      setBusy(false);
    }
  };
  return (
    <section class="admin-card" aria-label="Version for all PCs" data-admin-card="approve-version">
      <h3>Version for all PCs</h3>
      <p>{approveVersionPrompt(RUNNING_VERSION)}</p>
      {!mayApprove && approvedVersion !== null && <p class="muted">Version {approvedVersion} is approved for your company.</p>}
      <div>
        <Button kind="primary" busy={busy} disabled={!mayApprove} onClick={() => void approve()}>
          Approve this version
        </Button>
      </div>
      {failure && <Banner kind="error">{failure}</Banner>}
    </section>
  );
}

export function SystemSection({ deps: given }: { deps?: SystemDeps }) {
  const deps = useMemo(() => given ?? appSystemDeps(), [given]);
  const [checked, setChecked] = useState<Reachability | null>(null);
  const [approved, setApproved] = useState<string | null | undefined>(undefined);
  const loaded = useLoad<SystemData>(async () => {
    const [settings, reachability] = await Promise.all([deps.readSettings(), checkReachability(deps.connection, deps.monotonic)]);
    return { settings, reachability };
  });
  const data = loaded.data;
  const reachability = checked ?? data?.reachability ?? null;
  const fromServer = reachability?.reachable ? reachability.answer.approvedVersion : null;
  const approvedVersion = approved === undefined ? fromServer : approved;
  return (
    <AdminSection code="A11" title={SYSTEM_TITLE} intro={SYSTEM_INTRO} state={loaded.state} onRetry={() => void loaded.reload()}>
      {data && reachability && (
        <div class="admin-cards system-cards">
          <ConnectionsCard deps={deps} reachability={reachability} onChecked={setChecked} />
          <VersionsCard deps={deps} settings={data.settings} approvedVersion={approvedVersion} />
          <ServerUpdateCard deps={deps} />
          <ApproveCard deps={deps} approvedVersion={approvedVersion} onApproved={() => setApproved(RUNNING_VERSION)} />
          <DiagnosticsCard deps={deps} />
          <ConnectionCodeCard deps={deps} />
          <SmokeTestCard deps={deps} />
        </div>
      )}
    </AdminSection>
  );
}
