// The set-up wizard at work: it keeps the wizard's state in the application
// state (`setup.wizard`) for the pages, and calls the host and the new server
// in the wizard's order.
//
// Order of the host calls: passing page 1 creates the set-up record
// (`provision_start`) and every page passed after that is recorded with
// `provision_mark_step`; the Supabase account is connected on page 2, the
// project chosen on page 3, the run started on page 4, and on page 5 the
// first Administrator is created (or this PC registered) through
// `setup-company`, the connection saved, the set-up record cleared and the
// Administrator signed in.

import type {
  Connection,
  Organization,
  ProvisionProgress,
  ProvisionTarget,
  SetupStateView,
  SupabaseProject,
} from '../bridge/commands';
import { AppError } from '../bridge/errors';
import type { ProgressHandler } from '../bridge/invoke';
import type { AppState, SetupProgress } from '../app/state';
import type { Store } from '../app/store';
import { isCanonicalBackendUrl, type ServerConnection } from '../server/connection';
import { describePc, type SessionHost } from '../signin/flows';
import {
  createAdmin,
  registerAdminDevice,
  setupStatus,
  type AdminForm,
  type RegisterForm,
  type SetupCompanyDeps,
  type SetupStatus,
} from './admin';
import { failureMessage, type FailureContext, type FailureMessage } from './messages';
import { failProgress, reduceProgress, startProgress, type RunProgress } from './progress';
import {
  buildTarget,
  canOpen,
  installed,
  isCloud,
  nextPage,
  openWizard,
  projectLocked,
  readSetupView,
  serviceKeyError,
  targetIdentity,
  type PageNumber,
  type ServerKind,
  type WizardChoices,
  type WizardState,
} from './wizard';

/** The host commands the wizard uses. */
export interface WizardHost extends Pick<SessionHost, 'deviceInfo' | 'appInfo' | 'deviceSign'> {
  provisionStateLoad(): Promise<SetupStateView | null>;
  provisionStart(): Promise<SetupStateView | null>;
  provisionMarkStep(wizardStep: number, adminUsername?: string): Promise<null>;
  provisionSetupSecret(): Promise<string>;
  provisionForgetSupabaseAccess(): Promise<null>;
  provisionClear(): Promise<null>;
  provisionOauthBegin(): Promise<{ organizations: Organization[] }>;
  provisionOauthCancel(): Promise<null>;
  provisionUseAccessToken(token: string): Promise<{ organizations: Organization[] }>;
  provisionListProjects(): Promise<SupabaseProject[]>;
  provisionRun(target: ProvisionTarget, onProgress: ProgressHandler<ProvisionProgress>): Promise<Connection>;
  connectionSave(backendUrl: string, publishableKey: string): Promise<null>;
  openGuide(guide: string): Promise<null>;
  openProviderSite(provider: string): Promise<null>;
}

export interface WizardDeps {
  host: WizardHost;
  /** The connection the setup-company calls and the sign-in go through. */
  server: ServerConnection;
  /** The application state: its `setup` follows the wizard's page. */
  app: Store<AppState>;
  /** Signs the new Administrator in (the sign-in flows); absent when this build cannot. */
  signIn?: (username: string, password: string) => Promise<void>;
  /** Leaves the wizard for the finished server: into the app when signed in, else the sign-in screen. */
  finishConnected(connection: Connection, signedIn: boolean): Promise<void>;
  /** Back to the first-start screen. */
  leave(): void;
  now?: () => number;
  random?: (length: number) => Uint8Array;
}

export type Busy = 'open' | 'next' | 'oauth' | 'token' | 'disconnect' | 'projects' | 'run' | 'admin' | 'finish' | 'clear';

/** How page 5 goes on: create the Administrator, register this PC for an existing one, or only sign in. */
export type AdminMode = 'loading' | 'create' | 'register' | 'signin';

export interface WizardView extends WizardState {
  busy: Busy | null;
  failure: FailureMessage | null;
  projects: readonly SupabaseProject[] | null;
  progress: RunProgress | null;
  stopping: boolean;
  adminMode: AdminMode;
  adminStatus: SetupStatus | null;
  /** Set once the Administrator and this PC are on the server and the connection is saved. */
  finished: boolean;
  /** False until open() has read the saved set-up: nothing may be chosen before. */
  opened: boolean;
  signedIn: boolean;
}

declare module '../app/state' {
  // The wizard's view is the `setup.wizard` slice of the application state.
  interface WizardSlice extends WizardView {}
}

function initialView(state: WizardState): WizardView {
  return {
    ...state,
    busy: null,
    failure: null,
    projects: null,
    progress: null,
    stopping: false,
    adminMode: 'loading',
    adminStatus: null,
    finished: false,
    signedIn: false,
    opened: false,
  };
}

const TOKEN_MAX = 4096;

function changes<T extends object>(current: T, patch: Partial<T>): boolean {
  return (Object.keys(patch) as Array<keyof T>).some((key) => !Object.is(current[key], patch[key]));
}

export class SetupWizard {
  private serviceKey = '';
  private disposed = false;
  /**
   * The view as last written: what the pages show until the wizard's first
   * change reaches the application state, and after the set-up has left it.
   */
  private latest: WizardView;
  /** A view already in the application state when this wizard was made: an earlier wizard's, never this one's. */
  private readonly inherited: WizardView | undefined;

  constructor(private readonly deps: WizardDeps) {
    const setup = deps.app.get().setup;
    this.latest = initialView(openWizard(readSetupView(setup?.saved ?? null)));
    this.inherited = setup?.wizard;
  }

  /** The application state the wizard's view lives in. */
  get app(): Store<AppState> {
    return this.deps.app;
  }

  get view(): WizardView {
    const slice = this.deps.app.get().setup?.wizard;
    return slice !== undefined && slice !== this.inherited ? slice : this.latest;
  }

  /**
   * Changes the view. Only while the set-up is in the application state: once
   * the wizard has been left, late changes of work that was running go nowhere.
   */
  private set(patch: Partial<WizardView>): void {
    const current = this.view;
    if (!changes(current, patch)) return;
    const next = { ...current, ...patch };
    this.latest = next;
    this.deps.app.set((state) => (state.setup ? { setup: { ...state.setup, wizard: next } } : {}));
  }

  /** Records the page shown and the saved set-up in the application state, keeping the wizard's view. */
  private setProgress(progress: Pick<SetupProgress, 'saved' | 'wizardStep'>): void {
    this.deps.app.set((state) => ({ setup: { ...state.setup, ...progress } }));
  }

  private fail(reason: unknown, context: FailureContext): FailureMessage {
    const failure = failureMessage(reason, context);
    this.set({ failure });
    return failure;
  }

  /** Runs one piece of work at a time; a second request while busy is ignored. */
  private async work(busy: Busy, task: () => Promise<void>): Promise<void> {
    if (this.view.busy !== null) return;
    this.set({ busy, failure: null });
    try {
      await task();
    } finally {
      this.set({ busy: null });
    }
  }

  private showPage(page: PageNumber): void {
    this.set({ page });
    this.setProgress({ saved: this.deps.app.get().setup?.saved ?? null, wizardStep: page });
    if (page === 3 && this.view.kind === 'existing_cloud' && this.view.projects === null) void this.loadProjects();
    if (page === 5 && !this.view.finished) void this.loadAdmin();
  }

  /** Reads the saved set-up again, keeping the choices made on the pages. */
  private async refreshSaved(): Promise<void> {
    try {
      const raw = await this.deps.host.provisionStateLoad();
      const saved = readSetupView(raw);
      this.setProgress({ saved: raw, wizardStep: this.deps.app.get().setup?.wizardStep ?? this.view.page });
      this.set({ saved, furthest: saved ? (Math.max(saved.wizardStep, this.view.furthest) as PageNumber) : this.view.furthest });
    } catch {
      // The view stays as it was; the next step reads it again.
    }
  }

  /** Opens the wizard: continues a saved set-up, or starts at page 1. */
  async open(): Promise<void> {
    await this.work('open', async () => {
      let raw: SetupStateView | null;
      try {
        raw = await this.deps.host.provisionStateLoad();
      } catch {
        raw = this.deps.app.get().setup?.saved ?? null;
      }
      const state = openWizard(readSetupView(raw));
      this.set({ ...initialView(state), busy: 'open' });
      this.setProgress({ saved: raw, wizardStep: state.page });
    });
    this.set({ opened: true });
    this.showPage(this.view.page);
  }

  // ---- Choices -----------------------------------------------------------

  chooseKind(kind: ServerKind): void {
    if (!this.view.opened || this.view.busy !== null || this.view.kind === kind) return;
    this.set({ kind, failure: null, progress: null });
  }

  /** Changes choices of pages 2 and 3 (not while work runs; a created project keeps its organisation and name). */
  choose(patch: Partial<Pick<WizardChoices, 'organizationSlug' | 'projectName' | 'projectRef' | 'serverUrl' | 'clientSlug'>>): void {
    if (this.view.busy !== null) return;
    const locked = projectLocked(this.view);
    const { organizationSlug, projectName, ...rest } = patch;
    this.set({
      ...rest,
      ...(locked ? {} : { ...(organizationSlug !== undefined ? { organizationSlug } : {}), ...(projectName !== undefined ? { projectName } : {}) }),
      failure: null,
    });
  }

  /** Keeps the service key of a company's own server in memory until the run has stored it with the host. */
  setServiceKey(key: string): void {
    this.serviceKey = key;
    this.set({ serviceKeyEntered: serviceKeyError(key) === null });
  }

  // ---- Pages -------------------------------------------------------------

  /** Passes the current page: records it with the host and opens the next one. */
  async next(): Promise<void> {
    const target = nextPage(this.view);
    if (target === null) return;
    const from = this.view.page;
    let recorded = false;
    await this.work('next', async () => {
      try {
        if (from === 1) {
          // The set-up record exists from here on; an existing one is kept as it is.
          const saved = readSetupView(await this.deps.host.provisionStart());
          if (saved) this.set({ saved });
        }
        await this.deps.host.provisionMarkStep(target);
        this.set({ furthest: Math.max(this.view.furthest, target) as PageNumber });
        recorded = true;
      } catch (error) {
        this.fail(error, 'wizard');
      }
    });
    if (recorded) this.showPage(target);
  }

  /** Opens an earlier page, or a later one that is already open to the choices. */
  goTo(page: PageNumber): void {
    if (this.view.busy !== null || page === this.view.page) return;
    if (page > this.view.page && (page > this.view.furthest || !canOpen(this.view, page))) return;
    this.set({ failure: null });
    this.showPage(page);
  }

  back(): void {
    if (this.view.page > 1) this.goTo((this.view.page - 1) as PageNumber);
  }

  // ---- Supabase account --------------------------------------------------

  private accountConnected(organizations: Organization[]): void {
    const only = organizations.length === 1 ? organizations[0]!.slug : null;
    const current = this.view.organizationSlug;
    const keep = projectLocked(this.view) || organizations.some((o) => o.slug === current);
    this.set({
      organizations,
      accountConnected: true,
      organizationSlug: keep ? current : (only ?? ''),
      projects: null,
    });
  }

  /** Signs in to Supabase in the browser and waits for the answer (the host gives up after 10 minutes). */
  async signInWithSupabase(): Promise<void> {
    await this.work('oauth', async () => {
      try {
        const answer = await this.deps.host.provisionOauthBegin();
        this.accountConnected(readOrganizations(answer));
        await this.refreshSaved();
      } catch (error) {
        this.fail(error, 'account');
      }
    });
  }

  /** Stops waiting for the browser sign-in, or stops a run before its next step. */
  async cancel(): Promise<void> {
    const busy = this.view.busy;
    if (busy !== 'oauth' && busy !== 'run') return;
    if (busy === 'run') this.set({ stopping: true });
    await this.deps.host.provisionOauthCancel().catch(() => null);
  }

  /** Connects the account with a personal access token. Resolves true when it was accepted. */
  async useAccessToken(token: string): Promise<boolean> {
    const text = token.trim();
    if (text === '' || text.length > TOKEN_MAX || /\s/.test(text)) {
      this.set({
        failure: {
          code: 'BAD_REQUEST',
          text: 'Please paste the whole access token from your Supabase account, without spaces.',
          action: 'none',
        },
      });
      return false;
    }
    let accepted = false;
    await this.work('token', async () => {
      try {
        const answer = await this.deps.host.provisionUseAccessToken(text);
        this.accountConnected(readOrganizations(answer));
        accepted = true;
        await this.refreshSaved();
      } catch (error) {
        this.fail(error, 'account');
      }
    });
    return accepted;
  }

  /** Forgets the Supabase account on this Mac (and signs the app's access out at Supabase). */
  async disconnectAccount(): Promise<void> {
    await this.work('disconnect', async () => {
      try {
        await this.deps.host.provisionForgetSupabaseAccess();
        this.set({ accountConnected: false, organizations: null, projects: null });
        await this.refreshSaved();
      } catch (error) {
        this.fail(error, 'wizard');
      }
    });
  }

  async loadProjects(): Promise<void> {
    await this.work('projects', async () => {
      try {
        const projects = readProjects(await this.deps.host.provisionListProjects());
        const ref = this.view.projectRef;
        this.set({ projects, projectRef: projects.some((p) => p.ref === ref) ? ref : '' });
      } catch (error) {
        const failure = this.fail(error, 'projects');
        if (failure.action === 'reconnect_account') this.set({ accountConnected: false, organizations: null });
      }
    });
  }

  // ---- The run -----------------------------------------------------------

  /** Installs the server for the chosen target, showing the run's progress. */
  async install(): Promise<void> {
    const state = this.view;
    if (state.kind === null || state.page !== 4) return;
    const kind = state.kind;
    const target = buildTarget(state, this.serviceKey);
    if (target === null) {
      this.set({ failure: failureMessage(new AppError('INVALID_CODE'), kind === 'self_hosted' ? 'run_self_hosted' : 'run_cloud') });
      return;
    }
    const identity = targetIdentity(state);
    const context: FailureContext = isCloud(kind) ? 'run_cloud' : 'run_self_hosted';
    await this.work('run', async () => {
      this.set({ progress: startProgress(kind), stopping: false });
      const onProgress = (message: ProvisionProgress) => {
        const progress = this.view.progress;
        if (progress) this.set({ progress: reduceProgress(progress, message) });
      };
      try {
        const result = readConnection(await this.deps.host.provisionRun(target, onProgress));
        const progress = this.view.progress!;
        this.serviceKey = '';
        this.set({
          connection: result,
          connectionFor: identity,
          adminMode: 'loading',
          adminStatus: null,
          progress: {
            ...progress,
            done: progress.total,
            rows: progress.rows.map((row) => ({ ...row, status: 'done', detail: null })),
          },
        });
      } catch (error) {
        const progress = this.view.progress;
        if (progress) this.set({ progress: failProgress(progress) });
        const failure = this.fail(error, context);
        if (failure.action === 'reconnect_account') this.set({ accountConnected: false, organizations: null });
      } finally {
        this.set({ stopping: false });
        await this.refreshSaved();
      }
    });
  }

  // ---- Page 5: the first Administrator -------------------------------------

  private setupCompany(): SetupCompanyDeps {
    return {
      connection: this.deps.server,
      setupSecret: () => this.deps.host.provisionSetupSecret(),
      host: this.deps.host,
      now: this.deps.now,
      random: this.deps.random,
    };
  }

  private useConnection(): Connection {
    const connection = this.view.connection;
    if (!connection || !installed(this.view)) throw new AppError('NOT_ALLOWED');
    this.deps.server.use(connection);
    return connection;
  }

  /** Asks the new server whether its Administrator exists and this PC is registered. */
  async loadAdmin(): Promise<void> {
    await this.work('admin', async () => {
      this.set({ adminMode: 'loading' });
      try {
        this.useConnection();
        const pc = await describePc(this.deps.host);
        const status = await setupStatus(this.setupCompany(), pc.deviceId);
        const adminMode: AdminMode = !status.adminCreated ? 'create' : status.thisDeviceRegistered ? 'signin' : 'register';
        this.set({ adminStatus: status, adminMode });
      } catch (error) {
        if (error instanceof AppError && error.code === 'SETUP_DONE') {
          // The server's set-up is finished: all that is left is to sign in.
          this.set({ adminMode: 'signin' });
          return;
        }
        this.fail(error, 'admin_create');
      }
    });
  }

  /** Creates the first Administrator with this PC, then saves the connection and signs in. */
  async createAdministrator(form: AdminForm): Promise<void> {
    await this.work('admin', async () => {
      try {
        this.useConnection();
        await this.deps.host.provisionMarkStep(5, form.username);
        await createAdmin(this.setupCompany(), form);
      } catch (error) {
        const failure = this.fail(error, 'admin_create');
        if (failure.action === 'register_pc') this.set({ adminMode: 'register' });
        return;
      }
      this.set({ adminMode: 'signin' });
      await this.complete(form.username, form.password);
    });
  }

  /** Registers this PC for the existing Administrator, then saves the connection and signs in. */
  async registerThisPc(form: RegisterForm): Promise<void> {
    await this.work('admin', async () => {
      try {
        this.useConnection();
        await this.deps.host.provisionMarkStep(5, form.username);
        await registerAdminDevice(this.setupCompany(), form);
      } catch (error) {
        if (error instanceof AppError && error.code === 'SETUP_DONE') {
          this.set({ adminMode: 'signin' });
          this.fail(error, 'admin_register');
          return;
        }
        this.fail(error, 'admin_register');
        return;
      }
      this.set({ adminMode: 'signin' });
      await this.complete(form.username, form.password);
    });
  }

  /** Signs in on a PC that the server already knows. */
  async signInAndFinish(form: RegisterForm): Promise<void> {
    await this.work('admin', async () => {
      try {
        this.useConnection();
      } catch (error) {
        this.fail(error, 'sign_in');
        return;
      }
      await this.complete(form.username, form.password);
    });
  }

  /**
   * With the Administrator and this PC on the server: save the connection,
   * let go of the set-up record and its secrets, and sign in.
   */
  private async complete(username: string, password: string): Promise<void> {
    const connection = this.useConnection();
    try {
      await this.deps.host.connectionSave(connection.backendUrl, connection.publishableKey);
    } catch (error) {
      this.fail(error, 'wizard');
      return;
    }
    // The set-up is over: the Supabase access is signed out and the record with
    // the setup secret goes. A failure here leaves a record that the next start
    // never reads, because the saved connection comes first.
    await this.deps.host.provisionForgetSupabaseAccess().catch(() => null);
    await this.deps.host.provisionClear().catch(() => null);
    let signedIn = false;
    if (this.deps.signIn) {
      try {
        await this.deps.signIn(username, password);
        signedIn = this.deps.app.get().phase === 'setup';
      } catch (error) {
        this.fail(error, 'sign_in');
      }
    }
    this.set({ finished: true, signedIn });
  }

  /** Leaves the wizard for the finished server. */
  async finish(): Promise<void> {
    const connection = this.view.connection;
    if (!this.view.finished || !connection) return;
    await this.work('finish', async () => {
      try {
        await this.deps.finishConnected(connection, this.view.signedIn);
      } catch (error) {
        this.fail(error, 'sign_in');
      }
    });
  }

  // ---- Leaving -------------------------------------------------------------

  /** Throws the set-up away: forgets the Supabase access, deletes the record and returns to the first screen. */
  async startOver(): Promise<void> {
    await this.work('clear', async () => {
      try {
        await this.deps.host.provisionForgetSupabaseAccess().catch(() => null);
        await this.deps.host.provisionClear();
      } catch (error) {
        this.fail(error, 'wizard');
        return;
      }
      this.serviceKey = '';
      this.deps.server.drop();
      this.deps.leave();
    });
  }

  /** Back to the first screen before anything was recorded. */
  leave(): void {
    if (this.view.busy !== null || this.view.saved !== null) return;
    this.deps.leave();
  }

  async openGuide(guide: string): Promise<void> {
    try {
      await this.deps.host.openGuide(guide);
    } catch (error) {
      this.fail(error, 'wizard');
    }
  }

  async openProviderSite(provider: string): Promise<void> {
    try {
      await this.deps.host.openProviderSite(provider);
    } catch (error) {
      this.fail(error, 'wizard');
    }
  }

  /** The page is going away: a browser sign-in still waiting is stopped, the service key forgotten. */
  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.serviceKey = '';
    if (this.view.busy === 'oauth') void this.deps.host.provisionOauthCancel().catch(() => null);
  }
}

// ---- Host answers, read field by field -------------------------------------

const ORG_TEXT_MAX = 256;

function readOrganizations(answer: unknown): Organization[] {
  const list = typeof answer === 'object' && answer !== null ? (answer as { organizations?: unknown }).organizations : undefined;
  if (!Array.isArray(list)) throw new AppError('INTERNAL');
  const organizations: Organization[] = [];
  for (const item of list) {
    if (typeof item !== 'object' || item === null) continue;
    const { slug, name } = item as { slug?: unknown; name?: unknown };
    if (typeof slug !== 'string' || slug === '' || slug.length > ORG_TEXT_MAX) continue;
    organizations.push({ slug, name: typeof name === 'string' && name !== '' ? name.slice(0, ORG_TEXT_MAX) : slug });
  }
  return organizations;
}

function readProjects(answer: unknown): SupabaseProject[] {
  if (!Array.isArray(answer)) throw new AppError('INTERNAL');
  const projects: SupabaseProject[] = [];
  for (const item of answer) {
    if (typeof item !== 'object' || item === null) continue;
    const { ref, name, status } = item as { ref?: unknown; name?: unknown; status?: unknown };
    if (typeof ref !== 'string' || !/^[a-z0-9]{1,63}$/.test(ref)) continue;
    projects.push({
      ref,
      name: typeof name === 'string' && name !== '' ? name : ref,
      status: typeof status === 'string' ? status : 'UNKNOWN',
    });
  }
  return projects;
}

function readConnection(answer: unknown): Connection {
  const { backendUrl, publishableKey } = (typeof answer === 'object' && answer !== null ? answer : {}) as {
    backendUrl?: unknown;
    publishableKey?: unknown;
  };
  if (typeof backendUrl !== 'string' || !isCanonicalBackendUrl(backendUrl)) throw new AppError('INTERNAL');
  if (typeof publishableKey !== 'string' || !/^[A-Za-z0-9._-]{1,512}$/.test(publishableKey)) {
    throw new AppError('INTERNAL');
  }
  return { backendUrl, publishableKey };
}
