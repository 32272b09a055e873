// A6 Notifications: the Administrators' inbox, which events notify, system
// notifications on this PC, and the notices shown on the users' Home screen.

import { useMemo, useState } from 'preact/hooks';

import { useAppState } from '../../app/hooks';
import { updatePreferences } from '../../app/preferences_state';
import { showToast } from '../../app/toasts';
import { domainList, domainView } from '../../catalogue/catalogue';
import { Banner, Button, Dialog, Field, Switch } from '../../design';
import { NotificationList } from '../../notifications/NotificationList';
import type { Notifications } from '../../notifications/notifications';
import { appNotifications } from '../../notifications/install';
import { server } from '../../server/connection';
import { AdminSection } from '../forms/AdminSection';
import { adminErrorMessage, LOCAL_REFUSAL_MESSAGE } from '../forms/errors';
import { NOT_ONE_LINE, REASON_MAX } from '../forms/rules';
import { SelectField } from '../forms/SelectField';
import { useLoad } from '../forms/useLoad';
import { istDate } from '../time';
import { clientNoticesServer, type ActiveNotice, type NoticesServer } from './reads';
import {
  ALWAYS_ON_TEXT,
  EMPTY_NOTICE,
  lastDayOf,
  noticeErrors,
  ruleIsOn,
  ruleSwitchLabel,
  type NoticeErrors,
  type NoticeForm,
  type NotificationRule,
} from './rules';

import './notices.css';

export const NOTICES_INTRO =
  'A notice appears on the Home screen of every user of the chosen domain until its last day or until you end it.';
export const PUBLISHED_MESSAGE = 'Notice published on Home.';
export const NO_NOTICES = 'No active notices.';
export const TOASTS_TITLE = 'System notifications on this PC';
export const TOASTS_LABEL = 'Show new notifications as system notifications on this PC';
export const TOASTS_HINT = 'Only for this PC. Each Administrator chooses on their own PCs.';
export const NO_INBOX = 'The inbox opens once you are signed in as an Administrator.';

export function noticeEndedMessage(title: string): string {
  return `Notice “${title}” ended.`;
}

/** "All domains · until 31-12-2026" */
export function noticeAudience(notice: Pick<ActiveNotice, 'domainId' | 'expiresAt'>): string {
  const audience = notice.domainId === null ? 'All domains' : domainView(notice.domainId)?.name ?? notice.domainId;
  return notice.expiresAt ? `${audience} · until ${istDate(lastDayOf(notice.expiresAt))}` : audience;
}

function RulesCard({ source }: { source: NoticesServer }) {
  const { data, state, reload } = useLoad<NotificationRule[]>(() => source.rules());
  const [busy, setBusy] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);

  const change = async (rule: NotificationRule, enabled: boolean) => {
    setBusy(rule.type);
    setFailure(null);
    try {
      await source.setRule(rule.type, enabled);
    } catch (error) {
      setFailure(adminErrorMessage(error));
    }
    await reload();
    setBusy(null);
  };

  return (
    <section class="admin-card admin-card--wide" aria-label="Which events notify" data-admin-card="notification-rules">
      <h3 class="admin-card__title">Which events notify</h3>
      {state.error !== null ? (
        <Banner kind="error">
          <p class="admin-section__error">{state.error}</p>
          <Button onClick={() => void reload()}>Try again</Button>
        </Banner>
      ) : state.loading || !data ? (
        <p class="muted">Loading…</p>
      ) : (
        <>
          <ul class="notice-rules">
            {data.map((rule) => (
              <li key={rule.type} class="notice-rule" data-notification-type={rule.type}>
                <Switch
                  label={ruleSwitchLabel(rule)}
                  checked={ruleIsOn(rule)}
                  disabled={rule.locked || busy !== null}
                  onChange={(enabled) => void change(rule, enabled)}
                />
                {rule.locked && (
                  <span class="admin-chip" data-chip="Always on">
                    Always on
                  </span>
                )}
              </li>
            ))}
          </ul>
          <p class="muted admin-card__caption">{ALWAYS_ON_TEXT}</p>
        </>
      )}
      {failure && (
        <Banner kind="error" onDismiss={() => setFailure(null)}>
          {failure}
        </Banner>
      )}
    </section>
  );
}

function ToastsCard() {
  const toasts = useAppState((s) => s.preferences.toasts);
  return (
    <section class="admin-card admin-card--wide" aria-label={TOASTS_TITLE} data-admin-card="system-notifications">
      <h3 class="admin-card__title">{TOASTS_TITLE}</h3>
      <Switch label={TOASTS_LABEL} hint={TOASTS_HINT} checked={toasts} onChange={(on) => updatePreferences({ toasts: on })} />
    </section>
  );
}

function NoticeFormCard({ source, now, onPublished }: { source: NoticesServer; now: () => Date; onPublished: () => void }) {
  const [form, setForm] = useState<NoticeForm>(EMPTY_NOTICE);
  const [errors, setErrors] = useState<NoticeErrors>({});
  const [note, setNote] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const domains = useMemo(() => [{ value: '', label: 'All domains' }, ...domainList().map((d) => ({ value: d.id, label: d.name }))], []);
  const set = (patch: Partial<NoticeForm>) => {
    setForm((f) => ({ ...f, ...patch }));
    setNote(null);
    setFailure(null);
  };

  const publish = async (event?: Event) => {
    event?.preventDefault();
    if (busy) return;
    const found = noticeErrors(form, now());
    setErrors(found);
    if (Object.keys(found).length > 0) {
      setNote(LOCAL_REFUSAL_MESSAGE);
      return;
    }
    setBusy(true);
    try {
      await source.add(form);
    } catch (error) {
      setFailure(adminErrorMessage(error));
      setBusy(false);
      return;
    }
    setBusy(false);
    setForm(EMPTY_NOTICE);
    showToast(PUBLISHED_MESSAGE);
    onPublished();
  };

  return (
    <form class="admin-form" onSubmit={publish} noValidate aria-label="New notice">
      <Field label="Title" value={form.title} onValue={(title) => set({ title })} error={errors.title} maxLength={120} disabled={busy} />
      <SelectField label="Shown to" value={form.domainId} options={domains} onValue={(domainId) => set({ domainId })} disabled={busy} />
      <div class={errors.lastDay ? 'field field--invalid' : 'field'}>
        <label class="field__label" for="notice-last-day">
          Last day shown (IST, optional)
        </label>
        <input
          id="notice-last-day"
          class="field__input notice-form__day"
          type="date"
          value={form.lastDay}
          disabled={busy}
          aria-invalid={errors.lastDay ? 'true' : undefined}
          aria-describedby={errors.lastDay ? 'notice-last-day-error' : undefined}
          onInput={(event) => set({ lastDay: event.currentTarget.value })}
        />
        {errors.lastDay && (
          <p id="notice-last-day-error" class="field__error" role="alert">
            {errors.lastDay}
          </p>
        )}
      </div>
      <Field label="Notice" multiline rows={5} value={form.body} onValue={(body) => set({ body })} error={errors.body} maxLength={2_000} disabled={busy} />
      {note && <p class="field__error">{note}</p>}
      {failure && <Banner kind="error">{failure}</Banner>}
      <div class="row row--end">
        <Button kind="primary" type="submit" busy={busy}>
          Publish notice
        </Button>
      </div>
    </form>
  );
}

const END_REASON_ERROR = `Please give a reason on one line (up to ${REASON_MAX} characters), or leave it empty.`;

function EndNoticeDialog({ notice, source, onClose, onEnded }: { notice: ActiveNotice; source: NoticesServer; onClose: () => void; onEnded: () => void }) {
  const [reason, setReason] = useState('');
  const [problem, setProblem] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const confirm = async (event?: Event) => {
    event?.preventDefault();
    if (busy) return;
    const trimmed = reason.trim();
    if (NOT_ONE_LINE.test(reason) || [...trimmed].length > REASON_MAX) {
      setProblem(END_REASON_ERROR);
      return;
    }
    setProblem(null);
    setBusy(true);
    setFailure(null);
    try {
      await source.end(notice.id, trimmed === '' ? null : trimmed);
    } catch (error) {
      setFailure(adminErrorMessage(error));
      setBusy(false);
      return;
    }
    showToast(noticeEndedMessage(notice.title));
    onEnded();
    onClose();
  };

  return (
    <Dialog
      title="End notice"
      onClose={onClose}
      dismissible={!busy}
      actions={
        <>
          <Button onClick={onClose} disabled={busy}>
            Cancel
          </Button>
          <Button kind="danger" busy={busy} onClick={() => void confirm()}>
            End notice
          </Button>
        </>
      }
    >
      <form class="stack" onSubmit={(event) => void confirm(event)} noValidate>
        <p class="admin-dialog__text">“{notice.title}” is taken off the Home screen at once.</p>
        <Field label="Reason (optional)" value={reason} onValue={setReason} maxLength={REASON_MAX} error={problem} hint="Saved in the admin audit log." autoFocus />
        {failure && <Banner kind="error">{failure}</Banner>}
        <button type="submit" hidden />
      </form>
    </Dialog>
  );
}

function NoticesCard({ source, now }: { source: NoticesServer; now: () => Date }) {
  const { data, state, reload } = useLoad<ActiveNotice[]>(() => source.notices(now()));
  const [ending, setEnding] = useState<ActiveNotice | null>(null);
  return (
    <section class="admin-card admin-card--wide" aria-label="Notices on Home" data-admin-card="notices">
      <h3 class="admin-card__title">Notices on Home</h3>
      <p class="muted admin-card__caption">{NOTICES_INTRO}</p>
      <NoticeFormCard source={source} now={now} onPublished={() => void reload()} />
      <h4 class="notices__title">Active notices</h4>
      {state.error !== null ? (
        <Banner kind="error">
          <p class="admin-section__error">{state.error}</p>
          <Button onClick={() => void reload()}>Try again</Button>
        </Banner>
      ) : state.loading || !data ? (
        <p class="muted">Loading…</p>
      ) : data.length === 0 ? (
        <p class="muted">{NO_NOTICES}</p>
      ) : (
        <ul class="notices">
          {data.map((notice) => (
            <li key={notice.id} class="notice" data-notice-id={notice.id}>
              <div class="notice__text">
                <strong class="notice__title">{notice.title}</strong>
                <span class="muted notice__audience">{noticeAudience(notice)}</span>
                <p class="notice__body">{notice.body}</p>
              </div>
              <Button onClick={() => setEnding(notice)}>End notice</Button>
            </li>
          ))}
        </ul>
      )}
      {ending && <EndNoticeDialog notice={ending} source={source} onClose={() => setEnding(null)} onEnded={() => void reload()} />}
    </section>
  );
}

export interface NotificationsDeps {
  notifications?: Notifications | null;
  source?: NoticesServer;
  now?: () => Date;
}

export function NotificationsSection({ notifications, source, now }: NotificationsDeps = {}) {
  const inbox = notifications === undefined ? appNotifications() : notifications;
  const server_ = useMemo(() => source ?? clientNoticesServer(() => server.supabase()), [source]);
  const clock = now ?? (() => new Date());
  return (
    <AdminSection code="A6" title="Notifications">
      <section class="admin-card admin-card--wide" aria-label="Inbox" data-admin-card="inbox">
        <h3 class="admin-card__title">Inbox</h3>
        {inbox ? <NotificationList notifications={inbox} /> : <p class="muted">{NO_INBOX}</p>}
      </section>
      <RulesCard source={server_} />
      <ToastsCard />
      <NoticesCard source={server_} now={clock} />
    </AdminSection>
  );
}
