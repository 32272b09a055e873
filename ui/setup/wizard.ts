// The set-up wizard as plain data: its five pages, which page may come next,
// what a saved set-up tells about the choices made before a restart, and the
// provisioning target built from the choices, with a message for every field
// that is not valid.

import type { Connection, Organization, ProvisionTarget, SetupStateView } from '../bridge/commands';

export type PageNumber = 1 | 2 | 3 | 4 | 5;
export const PAGE_NUMBERS: readonly PageNumber[] = [1, 2, 3, 4, 5];

/** The three kinds of company server the wizard sets up. */
export type ServerKind = 'new_cloud' | 'existing_cloud' | 'self_hosted';

export const isCloud = (kind: ServerKind | null): boolean => kind === 'new_cloud' || kind === 'existing_cloud';

/** Page titles; pages 2 and 3 read differently for a company's own server. */
export function pageTitle(page: PageNumber, kind: ServerKind | null): string {
  switch (page) {
    case 1:
      return 'Kind of server';
    case 2:
      return kind === 'self_hosted' ? 'Your server' : 'Supabase account';
    case 3:
      return kind === 'self_hosted' ? 'Company' : 'Project';
    case 4:
      return 'Install the server';
    default:
      return 'First Administrator';
  }
}

/** The public set-up view, read field by field. */
export interface SetupView {
  wizardStep: PageNumber;
  provider: 'supabase_cloud' | 'self_hosted' | null;
  organizationSlug: string | null;
  projectName: string | null;
  createRequestedAt: number | null;
  projectRef: string | null;
  serverUrl: string | null;
  backendUrl: string | null;
  publishableKey: string | null;
  completedSteps: readonly string[];
  adminUsername: string | null;
}

const textOrNull = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

/** Reads the host's view; null when it is not a set-up view at all. */
export function readSetupView(raw: SetupStateView | null | undefined): SetupView | null {
  if (!raw || typeof raw !== 'object') return null;
  const step = raw.wizardStep;
  if (raw.v !== 1 || typeof step !== 'number' || !Number.isInteger(step) || step < 1 || step > 5) return null;
  const provider = raw.provider === 'supabase_cloud' || raw.provider === 'self_hosted' ? raw.provider : null;
  const steps = Array.isArray(raw.completedSteps)
    ? raw.completedSteps.filter((s): s is string => typeof s === 'string')
    : [];
  const created = raw.createRequestedAt;
  return {
    wizardStep: step as PageNumber,
    provider,
    organizationSlug: textOrNull(raw.organizationSlug),
    projectName: textOrNull(raw.projectName),
    createRequestedAt: typeof created === 'number' && Number.isFinite(created) ? created : null,
    projectRef: textOrNull(raw.projectRef),
    serverUrl: textOrNull(raw.serverUrl),
    backendUrl: textOrNull(raw.backendUrl),
    publishableKey: textOrNull(raw.publishableKey),
    completedSteps: steps,
    adminUsername: textOrNull(raw.adminUsername),
  };
}

/** Everything the administrator has chosen so far. Secrets live only in the page that asks for them. */
export interface WizardChoices {
  kind: ServerKind | null;
  /** Organisations of the connected Supabase account, once listed in this run of the app. */
  organizations: readonly Organization[] | null;
  /** Whether a Supabase account is connected (listed now, or kept in the saved set-up). */
  accountConnected: boolean;
  organizationSlug: string;
  projectName: string;
  projectRef: string;
  serverUrl: string;
  /** Whether a service key has been entered on this run of the app (the key itself stays on its page). */
  serviceKeyEntered: boolean;
  clientSlug: string;
}

export interface WizardState extends WizardChoices {
  page: PageNumber;
  /** The furthest page reached, as recorded by the host. */
  furthest: PageNumber;
  saved: SetupView | null;
  /** The finished server of the last successful run, and which choices it belongs to. */
  connection: Connection | null;
  connectionFor: string | null;
}

export const EMPTY_CHOICES: WizardChoices = {
  kind: null,
  organizations: null,
  accountConnected: false,
  organizationSlug: '',
  projectName: '',
  projectRef: '',
  serverUrl: '',
  serviceKeyEntered: false,
  clientSlug: '',
};

/** The kind of server a saved set-up was working on, when it can tell. */
export function kindOfSaved(view: SetupView): ServerKind | null {
  if (view.provider === 'self_hosted') return 'self_hosted';
  if (view.provider !== 'supabase_cloud') return null;
  const steps = view.completedSteps;
  if (view.createRequestedAt !== null || steps.includes('organization') || steps.includes('create_project')) {
    return 'new_cloud';
  }
  return view.projectRef !== null ? 'existing_cloud' : null;
}

/** Whether a new cloud project was already created, so its organisation and name can no longer change. */
export function projectLocked(state: Pick<WizardState, 'kind' | 'saved'>): boolean {
  const saved = state.saved;
  return (
    state.kind === 'new_cloud' &&
    saved !== null &&
    saved.provider === 'supabase_cloud' &&
    saved.projectRef !== null &&
    saved.createRequestedAt !== null &&
    saved.organizationSlug !== null &&
    saved.projectName !== null
  );
}

/**
 * Which server the choices describe, leaving out the company short name and
 * the service key: a finished run stays valid while this stays the same.
 */
export function targetIdentity(choices: WizardChoices): string | null {
  switch (choices.kind) {
    case 'new_cloud':
      return `new:${choices.organizationSlug.trim()}:${choices.projectName.trim()}`;
    case 'existing_cloud':
      return `existing:${choices.projectRef}`;
    case 'self_hosted': {
      const origin = normaliseServerUrl(choices.serverUrl);
      return origin === null ? null : `self:${origin}`;
    }
    default:
      return null;
  }
}

/** The wizard as it opens: fresh, or continuing a saved set-up. */
export function openWizard(view: SetupView | null): WizardState {
  if (view === null) {
    return { ...EMPTY_CHOICES, page: 1, furthest: 1, saved: null, connection: null, connectionFor: null };
  }
  const kind = kindOfSaved(view);
  const choices: WizardChoices = {
    ...EMPTY_CHOICES,
    kind,
    accountConnected: view.completedSteps.includes('supabase_access'),
    organizationSlug: kind === 'new_cloud' ? (view.organizationSlug ?? '') : '',
    projectName: kind === 'new_cloud' ? (view.projectName ?? '') : '',
    projectRef: kind === 'existing_cloud' ? (view.projectRef ?? '') : '',
    serverUrl: kind === 'self_hosted' ? (view.serverUrl ?? '') : '',
  };
  const connection =
    view.backendUrl !== null && view.publishableKey !== null
      ? { backendUrl: view.backendUrl, publishableKey: view.publishableKey }
      : null;
  const state: WizardState = {
    ...choices,
    page: 1,
    furthest: view.wizardStep,
    saved: view,
    connection,
    connectionFor: connection ? targetIdentity(choices) : null,
  };
  return { ...state, page: resumePage(state) };
}

/** Whether the last run's server belongs to the current choices. */
export function installed(state: WizardState): boolean {
  return state.connection !== null && state.connectionFor !== null && state.connectionFor === targetIdentity(state);
}

/** Whether the choices of a page are complete, so the next page may open. */
export function pageComplete(state: WizardState, page: PageNumber): boolean {
  switch (page) {
    case 1:
      return state.kind !== null;
    case 2:
      if (state.kind === 'self_hosted') {
        return normaliseServerUrl(state.serverUrl) !== null && (state.serviceKeyEntered || installed(state));
      }
      return state.accountConnected;
    case 3:
      return installed(state) || Object.keys(targetErrors(state)).length === 0;
    case 4:
      return installed(state);
    default:
      return false;
  }
}

/** Whether a page may be shown now: every page before it is complete, or the server is installed. */
export function canOpen(state: WizardState, page: PageNumber): boolean {
  if (page === 5) return installed(state) && state.kind !== null;
  for (let p = 1; p < page; p += 1) {
    if (!pageComplete(state, p as PageNumber)) return false;
  }
  return true;
}

/** Where a continued set-up opens: the first page that still needs an answer, at most the furthest reached. */
export function resumePage(state: WizardState): PageNumber {
  if (canOpen(state, 5)) return 5;
  for (const page of PAGE_NUMBERS) {
    if (page >= state.furthest || !pageComplete(state, page)) return page;
  }
  return state.furthest;
}

/** The page after `page`, when it may open. */
export function nextPage(state: WizardState, page: PageNumber = state.page): PageNumber | null {
  if (page === 5 || !pageComplete(state, page)) return null;
  const next = (page + 1) as PageNumber;
  return canOpen(state, next) ? next : null;
}

// ---- Field rules -------------------------------------------------------

const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;
const CLIENT_SLUG = /^[a-z0-9][a-z0-9-]{1,39}$/;
const PROJECT_REF = /^[a-z0-9]{1,63}$/;
const PRINTABLE_NO_SPACE = /^[\u0021-\u007e]+$/;

export const PROJECT_NAME_MAX = 256;
export const CLIENT_SLUG_MAX = 40;
export const SERVER_URL_MAX = 2048;
export const SERVICE_KEY_MIN = 20;
export const SERVICE_KEY_MAX = 4096;

const chars = (text: string) => [...text].length;

export function isClientSlug(value: string): boolean {
  return CLIENT_SLUG.test(value);
}

/** A company short name suggested from a project name: "Acme Pharma" gives "acme-pharma". */
export function suggestClientSlug(name: string): string {
  const slug = name
    .normalize('NFKD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+/, '')
    .slice(0, CLIENT_SLUG_MAX)
    .replace(/-+$/, '');
  return isClientSlug(slug) ? slug : '';
}

/**
 * The origin of a company server address: https, no user name or password,
 * no query or fragment, and no path but "/". Null when not acceptable.
 */
export function normaliseServerUrl(address: string): string | null {
  const text = address.trim();
  if (text === '' || text.length > SERVER_URL_MAX || CONTROL.test(text)) return null;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== 'https:' || url.username !== '' || url.password !== '') return null;
  if (url.search !== '' || url.hash !== '' || text.includes('?') || text.includes('#')) return null;
  if (url.pathname !== '/' && url.pathname !== '') return null;
  return url.origin;
}

/** Why a service key cannot be used, or null when it can. */
export function serviceKeyError(key: string): string | null {
  const text = key.trim();
  if (text === '') return 'Please paste the service key of your server.';
  if (text.length < SERVICE_KEY_MIN || text.length > SERVICE_KEY_MAX || !PRINTABLE_NO_SPACE.test(text)) {
    return 'This is not a service key. Copy the whole key, without spaces or line breaks.';
  }
  return null;
}

export function serverUrlError(address: string): string | null {
  if (address.trim() === '') return 'Please enter the address of your server.';
  if (normaliseServerUrl(address) === null) {
    return 'Enter the address as https:// and the server name, with no path, for example https://corvane.example.com.';
  }
  return null;
}

export type TargetField = 'kind' | 'organizationSlug' | 'projectName' | 'projectRef' | 'serverUrl' | 'clientSlug';

/** A message for every field of the current kind that is not valid. */
export function targetErrors(choices: WizardChoices): Partial<Record<TargetField, string>> {
  const errors: Partial<Record<TargetField, string>> = {};
  const slug = choices.clientSlug;
  if (slug === '') errors.clientSlug = 'Please enter a short name for your company.';
  else if (!isClientSlug(slug)) {
    errors.clientSlug =
      'Use 2 to 40 lower-case letters, digits and dashes, starting with a letter or digit, for example acme-pharma.';
  }
  switch (choices.kind) {
    case 'new_cloud': {
      const org = choices.organizationSlug.trim();
      if (org === '' || chars(org) > 256 || CONTROL.test(org)) errors.organizationSlug = 'Please choose an organisation.';
      const name = choices.projectName.trim();
      if (name === '') errors.projectName = 'Please enter a name for the new project.';
      else if (chars(name) > PROJECT_NAME_MAX) errors.projectName = 'The project name can have at most 256 characters.';
      else if (CONTROL.test(name)) errors.projectName = 'The project name must be one line of text.';
      break;
    }
    case 'existing_cloud':
      if (!PROJECT_REF.test(choices.projectRef)) errors.projectRef = 'Please choose a project.';
      break;
    case 'self_hosted': {
      const error = serverUrlError(choices.serverUrl);
      if (error) errors.serverUrl = error;
      break;
    }
    default:
      errors.kind = 'Please choose the kind of server.';
  }
  return errors;
}

/**
 * The provisioning target of the choices, or null while a field is not valid.
 * A self-hosted target needs the service key, which only its page holds.
 */
export function buildTarget(choices: WizardChoices, serviceKey = ''): ProvisionTarget | null {
  if (Object.keys(targetErrors(choices)).length > 0) return null;
  const clientSlug = choices.clientSlug;
  switch (choices.kind) {
    case 'new_cloud':
      return {
        kind: 'supabase_cloud',
        organizationSlug: choices.organizationSlug.trim(),
        projectName: choices.projectName.trim(),
        clientSlug,
      };
    case 'existing_cloud':
      return { kind: 'supabase_cloud_existing', projectRef: choices.projectRef, clientSlug };
    case 'self_hosted':
      if (serviceKeyError(serviceKey) !== null) return null;
      return {
        kind: 'self_hosted',
        serverUrl: normaliseServerUrl(choices.serverUrl)!,
        serviceKey: serviceKey.trim(),
        clientSlug,
      };
    default:
      return null;
  }
}
