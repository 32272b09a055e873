// A9 Security: the sign-in, session and upload rules, the PCs approved for
// Admin sign-in, two-step sign-in and recovery codes for the administrator's
// own account, and the rules that are always on.

import { useMemo, useState } from 'preact/hooks';

import { useAppState } from '../../app/hooks';
import { showToast } from '../../app/toasts';
import { documentTypes, type DocumentType } from '../../documents/checks/document_types';
import { Button, Field, Switch } from '../../design';
import { server } from '../../server/connection';
import { AdminSection } from '../forms/AdminSection';
import { callAdmin } from '../forms/calls';
import { LOCAL_REFUSAL_MESSAGE } from '../forms/errors';
import { ReasonDialog } from '../forms/ReasonDialog';
import { useLoad } from '../forms/useLoad';
import { istDateTime } from '../time';
import type { MfaAuth, MfaRpc } from './mfa';
import { clientSecurityReads, type PcRow, type SecurityData, type SecurityReads } from './reads';
import { RecoveryCard } from './RecoveryCard';
import {
  changeSentences,
  formOf,
  NOT_APPROVED_MESSAGE,
  securityErrors,
  securityRequest,
  settingsOf,
  type SecurityErrors,
  type SecurityForm,
  type SecuritySettings,
} from './rules';
import { TwoStepCard } from './TwoStepCard';

export const SECURITY_INTRO =
  'Sign-in, session and upload rules, the PCs approved for Admin sign-in, and two-step sign-in and recovery codes for your own account.';
export const SAVED_MESSAGE =
  'Security settings saved. Each PC uses them from its next sign-in; uploads are checked with the new rules at once.';
export const TYPES_HINT = 'Macro files (such as .xlsm, .docm, .pptm) and programs are always refused.';
export const PC_APPROVED_MESSAGE = 'PC approved for Admin sign-in.';
export const PC_REMOVED_MESSAGE = 'Approval removed. Admins cannot sign in on this PC while the approved-PCs rule is on.';
export const ALWAYS_ON_RULES = [
  'Passwords need at least 10 characters with letters and numbers. Your company server checks this whenever an Administrator sets a password; users cannot change their own password.',
  'Level-2 passwords need at least 10 characters with letters and numbers and must differ from the sign-in password. After 5 wrong Level-2 passwords uploads are locked until an Administrator resets the Level-2 password (Users & Domains).',
  'Every sign-in, failed sign-in, lockout and sign-out is recorded (Activity & Audit).',
];

function SettingsCard({ saved, thisPcApproved, onSaved }: { saved: SecuritySettings; thisPcApproved: boolean | null; onSaved: () => void }) {
  const [form, setForm] = useState<SecurityForm>(() => formOf(saved));
  const [errors, setErrors] = useState<SecurityErrors>({});
  const [note, setNote] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<{ next: SecuritySettings; sentences: string[] } | null>(null);
  const set = (patch: Partial<SecurityForm>) => {
    setForm((f) => ({ ...f, ...patch }));
    setNote(null);
  };

  const save = (event?: Event) => {
    event?.preventDefault();
    // An unknown approval (this PC is not among the listed ones) is left to the server.
    const found = securityErrors(form, { savedApprovedPcsOnly: saved.admin_approved_pcs_only, thisPcApproved: thisPcApproved ?? true });
    setErrors(found);
    if (Object.keys(found).length > 0) {
      setNote(LOCAL_REFUSAL_MESSAGE);
      return;
    }
    const next = settingsOf(form);
    const sentences = changeSentences(saved, next);
    if (sentences.length === 0) {
      setNote('Nothing has changed.');
      return;
    }
    setNote(null);
    setConfirming({ next, sentences });
  };

  const toggleType = (type: DocumentType, on: boolean) =>
    set({ allowed_types: on ? [...form.allowed_types.filter((t) => t !== type), type] : form.allowed_types.filter((t) => t !== type) });

  return (
    <section class="admin-card admin-card--wide" aria-label="Sign-in, sessions and uploads" data-admin-card="security-settings">
      <h3 class="admin-card__title">Sign-in, sessions and uploads</h3>
      <form class="admin-form" onSubmit={save} noValidate>
        <Field label="Lock an account after (wrong passwords)" inputMode="numeric" value={form.lockout_threshold} onValue={(v) => set({ lockout_threshold: v })} error={errors.lockout_threshold} />
        <Field label="Sign out after inactivity (minutes)" inputMode="numeric" value={form.idle_timeout_min} onValue={(v) => set({ idle_timeout_min: v })} error={errors.idle_timeout_min} />
        <Field label="Maximum session (hours)" inputMode="numeric" value={form.session_max_hours} onValue={(v) => set({ session_max_hours: v })} error={errors.session_max_hours} />
        <Switch label="Allow copying answer text" checked={form.allow_copy} onChange={(allow_copy) => set({ allow_copy })} />
        <Field label="Largest upload (MB)" inputMode="numeric" value={form.upload_max_mb} onValue={(v) => set({ upload_max_mb: v })} error={errors.upload_max_mb} />
        <fieldset class="admin-types" aria-describedby="admin-types-hint">
          <legend class="field__label">Allowed file types</legend>
          <div class="admin-types__list">
            {documentTypes.map((info) => (
              <label key={info.type} class="admin-types__item">
                <input
                  type="checkbox"
                  value={info.type}
                  checked={form.allowed_types.includes(info.type)}
                  onChange={(event) => toggleType(info.type, event.currentTarget.checked)}
                />
                {info.label}
              </label>
            ))}
          </div>
          <span id="admin-types-hint" class="field__hint">
            {TYPES_HINT}
          </span>
          {errors.allowed_types && (
            <p class="field__error" role="alert">
              {errors.allowed_types}
            </p>
          )}
        </fieldset>
        <Switch
          label="Admin sign-in only from approved PCs"
          checked={form.admin_approved_pcs_only}
          onChange={(admin_approved_pcs_only) => {
            set({ admin_approved_pcs_only });
            // Said at once: saving could not succeed from this PC.
            const refused = admin_approved_pcs_only && !saved.admin_approved_pcs_only && thisPcApproved === false;
            setErrors((e) => ({ ...e, admin_approved_pcs_only: refused ? NOT_APPROVED_MESSAGE : undefined }));
          }}
        />
        {errors.admin_approved_pcs_only && (
          <p class="field__error" role="alert">
            {errors.admin_approved_pcs_only}
          </p>
        )}
        {note && <p class={note === LOCAL_REFUSAL_MESSAGE ? 'field__error' : 'muted'}>{note}</p>}
        <div class="row row--end">
          <Button kind="primary" type="submit">
            Save security settings
          </Button>
        </div>
      </form>
      {confirming && (
        <ReasonDialog
          title="Save security settings"
          text="These changes will apply:"
          confirmLabel="Save"
          minLength={3}
          onConfirm={async (reason) => {
            await callAdmin('admin-settings', 'setSecurity', securityRequest(confirming.next, reason));
            showToast(SAVED_MESSAGE);
            onSaved();
          }}
          onClose={() => setConfirming(null)}
        >
          <ul class="admin-changes">
            {confirming.sentences.map((sentence) => (
              <li key={sentence}>{sentence}</li>
            ))}
          </ul>
        </ReasonDialog>
      )}
    </section>
  );
}

/** The chips of a PC. */
export function pcChips(pc: PcRow, thisDeviceId: string | null): string[] {
  const chips: string[] = [];
  if (pc.deviceId === thisDeviceId) chips.push('This PC');
  chips.push(pc.approved ? 'Approved for Admin sign-in' : 'Not approved');
  if (pc.released) chips.push('Released');
  return chips;
}

export function pcLastUsed(pc: PcRow): string {
  return pc.lastSeen ? `Last used ${istDateTime(pc.lastSeen)} IST` : 'Not used yet';
}

function PcsCard({ data, onChanged }: { data: SecurityData; onChanged: () => void }) {
  const [changing, setChanging] = useState<{ pc: PcRow; allowed: boolean } | null>(null);
  const ruleOn = data.settings.admin_approved_pcs_only;
  return (
    <section class="admin-card admin-card--wide" aria-label="PCs approved for Admin sign-in" data-admin-card="pcs">
      <h3 class="admin-card__title">PCs approved for Admin sign-in</h3>
      {data.pcs.length === 0 ? (
        <p class="muted">No PCs have signed in yet.</p>
      ) : (
        <ul class="admin-pcs">
          {data.pcs.map((pc) => {
            const thisPc = pc.deviceId === data.thisDeviceId;
            return (
              <li key={pc.deviceId} class="admin-pc" data-device-id={pc.deviceId}>
                <div class="admin-pc__text">
                  <span class="admin-pc__name">{pc.name}</span>
                  <span class="admin-chips">
                    {pcChips(pc, data.thisDeviceId).map((chip) => (
                      <span key={chip} class="admin-chip" data-chip={chip}>
                        {chip}
                      </span>
                    ))}
                  </span>
                  <span class="muted">
                    {pcLastUsed(pc)}
                    {pc.appVersion ? ` · App ${pc.appVersion}` : ''}
                  </span>
                </div>
                {pc.approved ? (
                  <Button
                    disabled={thisPc && ruleOn}
                    title={thisPc && ruleOn ? 'You cannot remove the approval of the PC you are signed in on while the approved-PCs rule is on.' : undefined}
                    onClick={() => setChanging({ pc, allowed: false })}
                  >
                    Remove approval
                  </Button>
                ) : (
                  <Button onClick={() => setChanging({ pc, allowed: true })}>Approve</Button>
                )}
              </li>
            );
          })}
        </ul>
      )}
      {changing && (
        <ReasonDialog
          title={changing.allowed ? 'Approve for Admin sign-in' : 'Remove approval'}
          text={
            changing.allowed
              ? `Administrators may sign in on ${changing.pc.name}.`
              : `Administrators can no longer sign in on ${changing.pc.name} while the approved-PCs rule is on.`
          }
          confirmLabel={changing.allowed ? 'Approve' : 'Remove approval'}
          minLength={3}
          onConfirm={async (reason) => {
            await callAdmin('admin-settings', 'setAdminPc', { deviceId: changing.pc.deviceId, allowed: changing.allowed, reason });
            showToast(changing.allowed ? PC_APPROVED_MESSAGE : PC_REMOVED_MESSAGE);
            onChanged();
          }}
          onClose={() => setChanging(null)}
        />
      )}
    </section>
  );
}

export interface SecurityDeps {
  reads?: SecurityReads;
  auth?: () => MfaAuth;
  rpc?: MfaRpc;
}

export function SecuritySection({ reads, auth, rpc }: SecurityDeps = {}) {
  const source = useMemo(() => reads ?? clientSecurityReads(() => server.supabase()), [reads]);
  const mfa = useMemo(() => auth ?? (() => server.supabase().auth.mfa), [auth]);
  const record = useMemo<MfaRpc>(() => rpc ?? ((name, args) => server.supabase().rpc(name, args)), [rpc]);
  const { data, state, reload } = useLoad<SecurityData>(() => source.load());
  const issuer = useAppState((s) => s.branding.appDisplayName);
  const thisPc = data?.pcs.find((pc) => pc.deviceId === data.thisDeviceId) ?? null;

  return (
    <AdminSection code="A9" title="Security" intro={SECURITY_INTRO} state={state} onRetry={() => void reload()}>
      {data && (
        <>
          <SettingsCard
            key={JSON.stringify(data.settings)}
            saved={data.settings}
            thisPcApproved={thisPc ? thisPc.approved : null}
            onSaved={() => void reload()}
          />
          <PcsCard data={data} onChanged={() => void reload()} />
        </>
      )}
      <TwoStepCard auth={mfa} rpc={record} issuer={issuer} />
      <RecoveryCard read={() => source.recovery()} />
      <section class="admin-card admin-card--wide" aria-label="Rules that are always on">
        <h3 class="admin-card__title">Rules that are always on</h3>
        <ul class="admin-rules">
          {ALWAYS_ON_RULES.map((rule) => (
            <li key={rule}>{rule}</li>
          ))}
        </ul>
      </section>
    </AdminSection>
  );
}
