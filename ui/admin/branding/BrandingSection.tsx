// A7 Branding: the company's app name, company name and logo on every PC,
// with a live preview of the header, and going back to the earlier branding.

import { useEffect, useMemo, useState } from 'preact/hooks';

import { useAppState } from '../../app/hooks';
import { refreshCurrentBranding } from '../../app/runtime';
import { BrandLogo } from '../../app/screens/BrandLogo';
import { appStore } from '../../app/state';
import { showToast } from '../../app/toasts';
import { host } from '../../bridge/commands';
import { Banner, Button, Field } from '../../design';
import { DEFAULT_BRANDING, downloadLogo, fetchBranding, type Branding } from '../../server/branding';
import { server } from '../../server/connection';
import { AdminSection } from '../forms/AdminSection';
import { adminErrorMessage } from '../forms/errors';
import { ReasonDialog } from '../forms/ReasonDialog';
import { useLoad } from '../forms/useLoad';
import { istDateTime } from '../time';
import { clientBrandingServer, type BrandingServer } from './calls';
import { chosenLogoText, pickLogo, pngDataUrl, type LogoPick, type LogoPickHost } from './pick';
import {
  brandingChanged,
  brandingErrors,
  canApply,
  companyNameOf,
  formOf,
  logoVersionToSend,
  type BrandingErrors,
  type BrandingForm,
  type CurrentBranding,
  type LogoChoice,
} from './rules';

import './branding.css';

export const BRANDING_INTRO = 'Your company logo and app name on every PC. Colours stay fixed so text is always easy to read.';
export const APP_NAME_HINT = 'Shown inside the app: in the header and the window title.';
export const LOGO_HELP = 'PNG, at least 512 × 512 pixels, at most 2 MB. A transparent background looks best.';
export const NOTHING_CHANGED = 'Change the app name, the company name or the logo to apply new branding.';
export const APPLIED_MESSAGE = 'Branding applied. Every running app updates now.';
export const REVERTED_MESSAGE = 'The earlier branding is back on every running app.';
export const NO_EARLIER_BRANDING = 'There is no earlier branding to go back to.';
export const GO_BACK_TEXT = 'Every running app shows the earlier app name and logo again.';

const LOGO_CHOICES: ReadonlyArray<{ value: LogoChoice; label: string }> = [
  { value: 'keep', label: 'Keep the current logo' },
  { value: 'upload', label: 'Upload a new logo' },
  { value: 'builtin', label: 'Use the Corvane App logo' },
];

export interface BrandingDeps {
  branding?: BrandingServer;
  pickHost?: LogoPickHost;
  /** The current logo of the company as a PNG data address, or null for the built-in one. */
  currentLogo?: (logoVersion: number) => Promise<string | null>;
  /** Brings this PC's branding up to date after a change. */
  refresh?: () => Promise<unknown>;
}

/** The company logo of a version: the app's own copy when it has that version, else downloaded. */
async function companyLogo(logoVersion: number): Promise<string | null> {
  if (logoVersion === 0) return null;
  const held = appStore.get().branding;
  if (held.logoDataUrl !== null && held.logoVersion === logoVersion) return held.logoDataUrl;
  const answer = await fetchBranding(server);
  if (answer.logoUrl === null || answer.logoVersion !== logoVersion) return null;
  return downloadLogo(server.fetch, answer.logoUrl);
}

function Preview({ appName, companyName, logo }: { appName: string; companyName: string; logo: string | null }) {
  const branding: Branding = { ...DEFAULT_BRANDING, appDisplayName: appName, companyName, logoDataUrl: logo };
  return (
    <div class="branding-preview" data-branding-preview>
      <span class="field__label">Preview</span>
      <div class="branding-preview__header" aria-label="Preview of the header">
        <BrandLogo branding={branding} size={28} />
        <span class="branding-preview__name">{appName}</span>
      </div>
    </div>
  );
}

type Work = null | 'picking' | 'preparing' | 'uploading' | 'applying';

const WORK_TEXT: Record<Exclude<Work, null | 'picking'>, string> = {
  preparing: 'Preparing the logo upload…',
  uploading: 'Uploading the logo…',
  applying: 'Applying the branding…',
};

function CompanyBranding({ current, deps, onChanged }: { current: CurrentBranding; deps: Required<BrandingDeps>; onChanged: () => void }) {
  const [form, setForm] = useState<BrandingForm>(() => formOf(current));
  const [errors, setErrors] = useState<BrandingErrors>({});
  const [pickError, setPickError] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [work, setWork] = useState<Work>(null);
  const [currentLogo, setCurrentLogo] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    setCurrentLogo(null);
    deps.currentLogo(current.logoVersion).then(
      (logo) => live && setCurrentLogo(logo),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [current.logoVersion, deps]);

  const set = (patch: Partial<BrandingForm>) => {
    const next = { ...form, ...patch };
    setForm(next);
    setFailure(null);
    // Errors follow the typing once they have been shown.
    const found = brandingErrors(next);
    setErrors((shown) => ({ appName: shown.appName !== undefined || patch.appName !== undefined ? found.appName : undefined, companyName: shown.companyName !== undefined || patch.companyName !== undefined ? found.companyName : undefined }));
  };

  const choose = async () => {
    setWork('picking');
    setPickError(null);
    let pick: LogoPick;
    try {
      pick = await pickLogo(deps.pickHost);
    } catch (error) {
      setPickError(adminErrorMessage(error));
      setWork(null);
      return;
    }
    setWork(null);
    if (pick.kind === 'none') return;
    if (pick.kind === 'refused') {
      setForm((f) => ({ ...f, logo: 'upload', chosen: null }));
      setPickError(pick.error);
      return;
    }
    setForm((f) => ({ ...f, logo: 'upload', chosen: pick.logo }));
  };

  const apply = async (event?: Event) => {
    event?.preventDefault();
    if (work !== null) return;
    const found = brandingErrors(form);
    setErrors(found);
    if (!canApply(form, current)) return;
    setFailure(null);
    try {
      let prepared: number | null = null;
      if (form.logo === 'upload' && form.chosen) {
        setWork('preparing');
        const upload = await deps.branding.prepareLogo();
        setWork('uploading');
        await deps.branding.uploadLogo(upload, form.chosen.bytes);
        prepared = upload.logoVersion;
      }
      setWork('applying');
      await deps.branding.apply({
        appDisplayName: form.appName,
        companyName: companyNameOf(form.companyName),
        logoVersion: logoVersionToSend(form, current, prepared),
      });
    } catch (error) {
      setFailure(adminErrorMessage(error));
      setWork(null);
      return;
    }
    setWork(null);
    showToast(APPLIED_MESSAGE);
    void deps.refresh().catch(() => undefined);
    onChanged();
  };

  const previewLogo =
    form.logo === 'upload' ? (form.chosen ? pngDataUrl(form.chosen.bytes) : currentLogo) : form.logo === 'builtin' ? null : currentLogo;
  const applicable = canApply(form, current);
  const changed = brandingChanged(form, current);
  const busy = work !== null;

  return (
    <section class="admin-card admin-card--wide" aria-label="Company branding" data-admin-card="company-branding">
      <h3 class="admin-card__title">Company branding</h3>
      <form class="admin-form" onSubmit={apply} noValidate>
        <Field label="App name" value={form.appName} onValue={(appName) => set({ appName })} hint={APP_NAME_HINT} error={errors.appName} disabled={busy} />
        <Field label="Company name" value={form.companyName} onValue={(companyName) => set({ companyName })} error={errors.companyName} disabled={busy} />
        <fieldset class="branding-logo" disabled={busy}>
          <legend class="field__label">Logo</legend>
          {LOGO_CHOICES.map((choice) => (
            <label key={choice.value} class="branding-logo__choice">
              <input
                type="radio"
                name="branding-logo"
                value={choice.value}
                checked={form.logo === choice.value}
                onChange={() => {
                  set({ logo: choice.value });
                  if (choice.value !== 'upload') setPickError(null);
                }}
              />
              {choice.label}
            </label>
          ))}
          {form.logo === 'upload' && (
            <div class="branding-logo__upload">
              <div class="row">
                <Button busy={work === 'picking'} onClick={() => void choose()}>
                  Choose PNG
                </Button>
                <span class="branding-logo__file" data-branding-file>
                  {form.chosen ? chosenLogoText(form.chosen) : 'No file chosen'}
                </span>
              </div>
              <span class="field__hint">{LOGO_HELP}</span>
              {pickError && (
                <p class="field__error" role="alert">
                  {pickError}
                </p>
              )}
            </div>
          )}
        </fieldset>
        <Preview appName={form.appName} companyName={companyNameOf(form.companyName)} logo={previewLogo} />
        {!changed && <p class="muted">{NOTHING_CHANGED}</p>}
        {work !== null && work !== 'picking' && (
          <p class="muted" role="status">
            {WORK_TEXT[work]}
          </p>
        )}
        {failure && <Banner kind="error">{failure}</Banner>}
        <div class="row row--end">
          <Button kind="primary" type="submit" disabled={!applicable || (busy && work !== 'picking')} busy={busy && work !== 'picking'}>
            Apply branding
          </Button>
        </div>
      </form>
    </section>
  );
}

function GoBack({ current, deps, onChanged }: { current: CurrentBranding; deps: Required<BrandingDeps>; onChanged: () => void }) {
  const [asking, setAsking] = useState(false);
  return (
    <section class="admin-card admin-card--wide" aria-label="Go back" data-admin-card="go-back">
      <h3 class="admin-card__title">Go back</h3>
      {current.hasPrevious ? (
        <p class="admin-card__caption">
          Brings back the branding from before the last change
          {current.previousAppName ? ` (app name “${current.previousAppName}”).` : '.'}
        </p>
      ) : (
        <p class="muted">{NO_EARLIER_BRANDING}</p>
      )}
      <div class="row">
        <Button disabled={!current.hasPrevious} onClick={() => setAsking(true)}>
          Go back to the earlier branding
        </Button>
      </div>
      {current.updatedAt && <p class="muted admin-card__caption">Last changed {istDateTime(current.updatedAt)} IST.</p>}
      {asking && (
        <ReasonDialog
          title="Go back to the earlier branding"
          text={GO_BACK_TEXT}
          confirmLabel="Go back"
          minLength={3}
          onConfirm={async (reason) => {
            await deps.branding.revert(reason);
            showToast(REVERTED_MESSAGE);
            void deps.refresh().catch(() => undefined);
            onChanged();
          }}
          onClose={() => setAsking(false)}
        />
      )}
    </section>
  );
}

export function BrandingSection({ branding, pickHost, currentLogo, refresh }: BrandingDeps = {}) {
  const deps = useMemo<Required<BrandingDeps>>(
    () => ({
      branding: branding ?? clientBrandingServer(() => server.supabase()),
      pickHost: pickHost ?? host,
      currentLogo: currentLogo ?? companyLogo,
      refresh: refresh ?? refreshCurrentBranding,
    }),
    [branding, pickHost, currentLogo, refresh],
  );
  const { data, state, reload } = useLoad<CurrentBranding>(() => deps.branding.read());
  // The app's own branding changes when any Administrator applies one: read the row again.
  const appVersion = useAppState((s) => `${s.branding.appDisplayName}|${s.branding.companyName}|${s.branding.logoVersion}`);
  useEffect(() => {
    if (data) void reload();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [appVersion]);

  return (
    <AdminSection code="A7" title="Branding" intro={BRANDING_INTRO} state={state} onRetry={() => void reload()}>
      {data && (
        <>
          <CompanyBranding key={JSON.stringify({ ...data, updatedAt: data.updatedAt?.getTime() ?? null })} current={data} deps={deps} onChanged={() => void reload()} />
          <GoBack current={data} deps={deps} onChanged={() => void reload()} />
        </>
      )}
    </AdminSection>
  );
}
