// The set-up wizard's pages: kind of server, Supabase account or the
// company's own server, project and company short name, the installation with
// its live progress, and the first Administrator.

import { useEffect, useState } from 'preact/hooks';

import { Banner, Button, Dialog, Field, Icon, ProgressBar, type IconName } from '../design';
import { useAppState } from '../app/hooks';
import {
  EMPTY_ADMIN_FORM,
  adminFormErrors,
  registerFormErrors,
  type AdminForm,
  type RegisterForm,
} from './admin';
import type { SetupWizard, WizardView } from './controller';
import type { FailureMessage } from './messages';
import { progressSummary, type StepStatus } from './progress';
import {
  CLIENT_SLUG_MAX,
  PAGE_NUMBERS,
  PROJECT_NAME_MAX,
  canOpen,
  installed,
  nextPage,
  pageComplete,
  pageTitle,
  projectLocked,
  serverUrlError,
  serviceKeyError,
  suggestClientSlug,
  targetErrors,
  type PageNumber,
  type ServerKind,
} from './wizard';
import './setup.css';

type Props = { wizard: SetupWizard; view: WizardView };

function GuideButton({ wizard, guide, children }: { wizard: SetupWizard; guide: string; children: string }) {
  return (
    <Button kind="ghost" onClick={() => void wizard.openGuide(guide)}>
      {children}
    </Button>
  );
}

// ---- Page 1 ------------------------------------------------------------------

const KINDS: Array<{ kind: ServerKind; title: string; text: string }> = [
  {
    kind: 'new_cloud',
    title: 'Supabase cloud: create a new project',
    text: 'The quickest way: Supabase runs the server and the app creates and sets up a new project in your organisation.',
  },
  {
    kind: 'existing_cloud',
    title: 'Supabase cloud: use an existing project',
    text: 'An empty project that was made for Corvane in your Supabase account.',
  },
  {
    kind: 'self_hosted',
    title: 'Company’s own server',
    text: 'A Supabase server that your company runs itself, in its own data centre or at a cloud provider.',
  },
];

const CLOUD_PROVIDERS = [
  { provider: 'aws', guide: 'server_aws', name: 'Amazon Web Services' },
  { provider: 'azure', guide: 'server_azure', name: 'Microsoft Azure' },
  { provider: 'google_cloud', guide: 'server_google_cloud', name: 'Google Cloud' },
];

function KindPage({ wizard, view }: Props) {
  return (
    <div class="stack">
      <fieldset class="wizard-options">
        <legend class="muted">Where should the company server run?</legend>
        {KINDS.map((option) => (
          <label key={option.kind} class="wizard-option">
            <input
              type="radio"
              name="server-kind"
              value={option.kind}
              checked={view.kind === option.kind}
              disabled={view.busy !== null}
              onChange={() => wizard.chooseKind(option.kind)}
            />
            <span>
              <strong>{option.title}</strong>
              <p class="muted">{option.text}</p>
            </span>
          </label>
        ))}
      </fieldset>
      <div class="row">
        <GuideButton wizard={wizard} guide="server_supabase">
          Guide: Supabase cloud
        </GuideButton>
        <GuideButton wizard={wizard} guide="server_company">
          Guide: Company’s own server
        </GuideButton>
      </div>
      {view.kind === 'self_hosted' && (
        <div class="stack">
          <p class="muted">Running your own server at a cloud provider:</p>
          {CLOUD_PROVIDERS.map((p) => (
            <div key={p.provider} class="row">
              <span>{p.name}</span>
              <GuideButton wizard={wizard} guide={p.guide}>
                Guide
              </GuideButton>
              <Button kind="ghost" onClick={() => void wizard.openProviderSite(p.provider)}>
                Open the console
              </Button>
            </div>
          ))}
          <div class="row">
            <span>Other cloud providers</span>
            <GuideButton wizard={wizard} guide="server_other_cloud">
              Guide
            </GuideButton>
          </div>
        </div>
      )}
    </div>
  );
}

// ---- Page 2 ------------------------------------------------------------------

function AccountPage({ wizard, view }: Props) {
  const [token, setToken] = useState('');
  if (view.accountConnected) {
    return (
      <div class="stack">
        <Banner kind="success" title="Your Supabase account is connected">
          {view.organizations
            ? `It can see ${view.organizations.length} organisation${view.organizations.length === 1 ? '' : 's'}.`
            : 'The connection from your earlier visit is kept on this Mac.'}
        </Banner>
        <div class="row">
          <Button busy={view.busy === 'disconnect'} disabled={view.busy !== null} onClick={() => void wizard.disconnectAccount()}>
            Use another account
          </Button>
        </div>
      </div>
    );
  }
  const waiting = view.busy === 'oauth';
  return (
    <div class="stack">
      <p>Connect the company’s Supabase account. The app uses it only to create and set up the server.</p>
      <div class="row">
        <Button kind="primary" busy={waiting} disabled={view.busy !== null} onClick={() => void wizard.signInWithSupabase()}>
          Sign in with Supabase
        </Button>
        {waiting && <Button onClick={() => void wizard.cancel()}>Cancel</Button>}
      </div>
      {waiting && (
        <p class="muted" role="status">
          Your web browser has opened. Sign in to Supabase there and allow access, then return to this window.
        </p>
      )}
      <hr class="wizard-divider" />
      <form
        class="stack"
        noValidate
        onSubmit={(event) => {
          event.preventDefault();
          void wizard.useAccessToken(token).then((accepted) => {
            if (accepted) setToken('');
          });
        }}
      >
        <Field
          label="Use an access token"
          type="password"
          value={token}
          onValue={setToken}
          autoComplete="off"
          hint="A personal access token from your Supabase account page (it starts with sbp_)."
          disabled={view.busy !== null}
        />
        <div class="row">
          <Button type="submit" busy={view.busy === 'token'} disabled={view.busy !== null || token.trim() === ''}>
            Use this token
          </Button>
        </div>
      </form>
      <div class="row">
        <GuideButton wizard={wizard} guide="server_supabase">
          Guide: Supabase cloud
        </GuideButton>
      </div>
    </div>
  );
}

function OwnServerPage({ wizard, view }: Props) {
  const [key, setKey] = useState('');
  const [checked, setChecked] = useState(false);
  const keyKept = installed(view) && key === '';
  return (
    <div class="stack">
      <Field
        label="Server address"
        type="url"
        value={view.serverUrl}
        onValue={(serverUrl) => wizard.choose({ serverUrl })}
        onKeyDown={() => setChecked(true)}
        placeholder="https://corvane.example.com"
        error={checked && view.serverUrl !== '' ? serverUrlError(view.serverUrl) : null}
        required
      />
      <Field
        label="Service key"
        type="password"
        value={key}
        onValue={(value) => {
          setKey(value);
          wizard.setServiceKey(value);
        }}
        autoComplete="off"
        hint={
          keyKept
            ? 'The server is installed with the key you gave before. Enter it again only to run the installation again.'
            : 'The key is kept only in the protected set-up record on this Mac and deleted when the set-up ends.'
        }
        error={key !== '' ? serviceKeyError(key) : null}
        required
      />
      <div class="row">
        <GuideButton wizard={wizard} guide="server_company">
          Guide: Company’s own server
        </GuideButton>
      </div>
    </div>
  );
}

// ---- Page 3 ------------------------------------------------------------------

function SlugField({ wizard, view, showErrors }: Props & { showErrors: boolean }) {
  const error = targetErrors(view).clientSlug;
  return (
    <Field
      label="Company short name"
      value={view.clientSlug}
      onValue={(clientSlug) => wizard.choose({ clientSlug: clientSlug.trim() })}
      maxLength={CLIENT_SLUG_MAX}
      hint="Lower-case letters, digits and dashes, for example acme-pharma. It names your company on the server."
      error={(showErrors || view.clientSlug !== '') && error ? error : null}
      required
    />
  );
}

function NewProjectFields({ wizard, view, showErrors }: Props & { showErrors: boolean }) {
  const locked = projectLocked(view);
  const errors = targetErrors(view);
  if (locked) {
    return (
      <dl class="wizard-summary">
        <dt>Organisation</dt>
        <dd>{view.organizationSlug}</dd>
        <dt>Project</dt>
        <dd>{view.projectName}</dd>
      </dl>
    );
  }
  const setName = (projectName: string) => {
    const suggestion = suggestClientSlug(view.projectName);
    const followName = view.clientSlug === '' || view.clientSlug === suggestion;
    wizard.choose({ projectName, ...(followName ? { clientSlug: suggestClientSlug(projectName) } : {}) });
  };
  return (
    <>
      {view.organizations === null ? (
        <Banner kind="info" title="Organisation">
          To list the organisations of your Supabase account, connect it again.{' '}
          <Button kind="ghost" onClick={() => wizard.goTo(2)}>
            Connect the Supabase account
          </Button>
        </Banner>
      ) : view.organizations.length === 0 ? (
        <Banner kind="warning">This Supabase account has no organisation. Create one at supabase.com first.</Banner>
      ) : (
        <label class="wizard-select">
          <span class="field__label">Organisation</span>
          <select
            value={view.organizationSlug}
            onChange={(event) => wizard.choose({ organizationSlug: event.currentTarget.value })}
          >
            <option value="">Choose an organisation…</option>
            {view.organizations.map((o) => (
              <option key={o.slug} value={o.slug}>
                {o.name}
              </option>
            ))}
          </select>
          {showErrors && errors.organizationSlug && <p class="field__error">{errors.organizationSlug}</p>}
        </label>
      )}
      <Field
        label="Name of the new project"
        value={view.projectName}
        onValue={setName}
        maxLength={PROJECT_NAME_MAX}
        placeholder="corvane-acme"
        error={showErrors ? (errors.projectName ?? null) : null}
        required
      />
    </>
  );
}

function ExistingProjectFields({ wizard, view, showErrors }: Props & { showErrors: boolean }) {
  const projects = view.projects;
  return (
    <div class="stack">
      <div class="row">
        <span class="field__label">Project</span>
        <Button kind="ghost" busy={view.busy === 'projects'} disabled={view.busy !== null} onClick={() => void wizard.loadProjects()}>
          Refresh the list
        </Button>
      </div>
      {projects === null ? (
        view.busy === 'projects' ? <p class="muted">Listing the projects of your account…</p> : null
      ) : projects.length === 0 ? (
        <p class="muted">This Supabase account has no projects. Create one at supabase.com, or go back and create a new project here.</p>
      ) : (
        <fieldset class="wizard-options">
          <legend class="muted">Choose the empty project made for Corvane.</legend>
          {projects.map((project) => {
            const ready = project.status === 'ACTIVE_HEALTHY';
            return (
              <label key={project.ref} class="wizard-option">
                <input
                  type="radio"
                  name="project"
                  value={project.ref}
                  checked={view.projectRef === project.ref}
                  disabled={!ready || view.busy !== null}
                  onChange={() => wizard.choose({ projectRef: project.ref })}
                />
                <span>
                  <strong>{project.name}</strong>
                  <p class="muted">
                    {project.ref}
                    {ready ? '' : ` — not running (${project.status}). Start it in the Supabase dashboard first.`}
                  </p>
                </span>
              </label>
            );
          })}
        </fieldset>
      )}
      {showErrors && targetErrors(view).projectRef && <p class="field__error">{targetErrors(view).projectRef}</p>}
    </div>
  );
}

function ProjectPage({ wizard, view, showErrors }: Props & { showErrors: boolean }) {
  return (
    <div class="stack">
      {view.kind === 'new_cloud' && <NewProjectFields wizard={wizard} view={view} showErrors={showErrors} />}
      {view.kind === 'existing_cloud' && <ExistingProjectFields wizard={wizard} view={view} showErrors={showErrors} />}
      {view.kind === 'self_hosted' && (
        <dl class="wizard-summary">
          <dt>Server</dt>
          <dd>{view.serverUrl.trim()}</dd>
        </dl>
      )}
      <SlugField wizard={wizard} view={view} showErrors={showErrors} />
    </div>
  );
}

// ---- Page 4 ------------------------------------------------------------------

// The marks are decorative: each step's state is also said in words for assistive technology.
const MARKS: Readonly<Record<StepStatus, IconName>> = { waiting: 'waiting', active: 'working', done: 'check', failed: 'close' };

function InstallPage({ wizard, view }: Props) {
  const running = view.busy === 'run';
  const done = installed(view);
  const progress = view.progress;
  return (
    <div class="stack">
      <dl class="wizard-summary">
        <dt>Server</dt>
        <dd>
          {view.kind === 'new_cloud' && `New Supabase project “${view.projectName.trim()}”`}
          {view.kind === 'existing_cloud' && `Supabase project ${view.projectRef}`}
          {view.kind === 'self_hosted' && view.serverUrl.trim()}
        </dd>
        <dt>Company short name</dt>
        <dd>{view.clientSlug || '—'}</dd>
      </dl>
      {progress && (
        <>
          <ProgressBar
            label="Installing the company server"
            value={progress.done}
            max={progress.total}
            detail={progressSummary(progress)}
          />
          <ol class="wizard-run" aria-label="Installation steps">
            {progress.rows.map((row) => (
              <li key={row.step} data-status={row.status}>
                <span class="wizard-run__mark">
                  <Icon name={MARKS[row.status]} size="1em" />
                </span>
                <span>
                  {row.label}
                  {row.detail && <span class="wizard-run__detail"> — {row.detail}</span>}
                  <span class="sr-only"> ({row.status})</span>
                </span>
              </li>
            ))}
          </ol>
        </>
      )}
      {done && !running && (
        <Banner kind="success" title="The company server is installed">
          Continue to create the first Administrator.
        </Banner>
      )}
      <div class="row">
        {!done && !running && (
          <Button kind="primary" disabled={view.busy !== null} onClick={() => void wizard.install()}>
            {progress ? 'Start again' : 'Install the server'}
          </Button>
        )}
        {running && (
          <Button busy={view.stopping} onClick={() => void wizard.cancel()}>
            {view.stopping ? 'Stopping after this step…' : 'Stop'}
          </Button>
        )}
      </div>
      {!progress && !done && (
        <p class="muted">A new Supabase project usually takes five to ten minutes. You can stop and continue later.</p>
      )}
    </div>
  );
}

// ---- Page 5 ------------------------------------------------------------------

function CreateAdminForm({ wizard, view }: Props) {
  const [form, setForm] = useState<AdminForm>({ ...EMPTY_ADMIN_FORM, username: view.saved?.adminUsername ?? '' });
  const [showErrors, setShowErrors] = useState(false);
  const errors = adminFormErrors(form);
  const shown = (key: keyof AdminForm) => (showErrors || (key === 'username' && form.username !== '') ? (errors[key] ?? null) : null);
  const field = (key: keyof AdminForm) => ({
    value: form[key],
    onValue: (value: string) => setForm((f) => ({ ...f, [key]: value })),
    error: shown(key),
    required: true,
    disabled: view.busy !== null,
  });
  return (
    <form
      class="stack"
      noValidate
      onSubmit={(event) => {
        event.preventDefault();
        setShowErrors(true);
        if (Object.keys(errors).length === 0) void wizard.createAdministrator(form);
      }}
    >
      <p>You become the first Administrator of the company. This PC is registered with the server as yours.</p>
      <Field label="Username" autoComplete="off" {...field('username')} hint="3 to 32 lower-case letters, digits, dots, dashes or underscores." />
      <Field label="Your name" maxLength={80} {...field('displayName')} />
      <Field label="Password" type="password" autoComplete="new-password" {...field('password')} hint="10 to 72 characters with a letter and a digit." />
      <Field label="Password again" type="password" autoComplete="new-password" {...field('passwordAgain')} />
      <Field
        label="Level-2 password"
        type="password"
        autoComplete="new-password"
        {...field('level2Password')}
        hint="A second password for sensitive changes, different from the first."
      />
      <Field label="Level-2 password again" type="password" autoComplete="new-password" {...field('level2Again')} />
      <div class="row row--end">
        <Button kind="primary" type="submit" busy={view.busy === 'admin'}>
          Create the Administrator
        </Button>
      </div>
    </form>
  );
}

function CredentialsForm({ wizard, view, mode }: Props & { mode: 'register' | 'signin' }) {
  const [form, setForm] = useState<RegisterForm>({ username: view.saved?.adminUsername ?? '', password: '' });
  const [showErrors, setShowErrors] = useState(false);
  const errors = registerFormErrors(form);
  return (
    <form
      class="stack"
      noValidate
      onSubmit={(event) => {
        event.preventDefault();
        setShowErrors(true);
        if (Object.keys(errors).length > 0) return;
        void (mode === 'register' ? wizard.registerThisPc(form) : wizard.signInAndFinish(form));
      }}
    >
      <p>
        {mode === 'register'
          ? 'The server already has its Administrator. Sign in with that account to register this PC.'
          : 'The Administrator and this PC are on the server. Sign in to finish the set-up.'}
      </p>
      <Field
        label="Username"
        autoComplete="username"
        value={form.username}
        onValue={(username) => setForm((f) => ({ ...f, username }))}
        error={showErrors ? (errors.username ?? null) : null}
        disabled={view.busy !== null}
        required
      />
      <Field
        label="Password"
        type="password"
        autoComplete="current-password"
        value={form.password}
        onValue={(password) => setForm((f) => ({ ...f, password }))}
        error={showErrors ? (errors.password ?? null) : null}
        disabled={view.busy !== null}
        required
      />
      <div class="row row--end">
        <Button kind="primary" type="submit" busy={view.busy === 'admin'}>
          {mode === 'register' ? 'Register this PC' : 'Sign in'}
        </Button>
      </div>
    </form>
  );
}

function FinishedPanel({ wizard, view }: Props) {
  return (
    <div class="stack">
      <Banner kind="success" title="Your company server is ready">
        The first Administrator is created and this PC is registered.
        {!view.signedIn && ' Sign in with the new account on the next screen.'}
      </Banner>
      <p>Next steps:</p>
      <ul>
        <li>
          Add the keys of your AI providers in Admin Settings.{' '}
          <GuideButton wizard={wizard} guide="ai_keys">
            Guide: AI provider keys
          </GuideButton>
        </li>
        <li>Create the users and give each one a domain.</li>
        <li>
          Connect the other PCs with the PC connection code.{' '}
          <GuideButton wizard={wizard} guide="pc_connection">
            Guide: connecting a PC
          </GuideButton>
        </li>
      </ul>
      <div class="row row--end">
        <Button kind="primary" busy={view.busy === 'finish'} onClick={() => void wizard.finish()}>
          {view.signedIn ? 'Open the app' : 'Continue to sign-in'}
        </Button>
      </div>
    </div>
  );
}

function AdminPage({ wizard, view }: Props) {
  if (view.finished) return <FinishedPanel wizard={wizard} view={view} />;
  switch (view.adminMode) {
    case 'create':
      return <CreateAdminForm wizard={wizard} view={view} />;
    case 'register':
    case 'signin':
      return <CredentialsForm key={view.adminMode} wizard={wizard} view={view} mode={view.adminMode} />;
    default:
      return view.busy === 'admin' ? (
        <p class="muted" role="status">
          Asking the new server…
        </p>
      ) : (
        <div class="row">
          <Button onClick={() => void wizard.loadAdmin()}>Try again</Button>
        </div>
      );
  }
}

// ---- The frame -----------------------------------------------------------------

function FailureBanner({ wizard, view, failure }: Props & { failure: FailureMessage }) {
  const page = view.page;
  let action: preact.ComponentChild = null;
  switch (failure.action) {
    case 'reconnect_account':
      if (page !== 2) action = <Button onClick={() => wizard.goTo(2)}>Connect the Supabase account</Button>;
      break;
    case 'change_project':
      if (page !== 3) action = <Button onClick={() => wizard.goTo(3)}>Choose another project</Button>;
      break;
    case 'change_server':
      if (page !== 2) action = <Button onClick={() => wizard.goTo(2)}>Change the server</Button>;
      break;
    case 'retry':
      if (page === 4) action = <Button onClick={() => void wizard.install()}>Try again</Button>;
      else if (page === 5 && view.adminMode === 'loading') action = <Button onClick={() => void wizard.loadAdmin()}>Try again</Button>;
      break;
    default:
      break;
  }
  return (
    <Banner kind="error">
      {failure.text}
      {action && <div class="row" style={{ marginTop: '0.5rem' }}>{action}</div>}
    </Banner>
  );
}

export function SetupWizardView({ wizard }: { wizard: SetupWizard }) {
  const view = useAppState(() => wizard.view, wizard.app);
  const [showErrorsOn, setShowErrorsOn] = useState<PageNumber | null>(null);
  const [confirmStartOver, setConfirmStartOver] = useState(false);

  useEffect(() => {
    void wizard.open();
    return () => wizard.dispose();
  }, [wizard]);

  if (!view.opened || view.busy === 'open') {
    return (
      <p class="muted" role="status">
        Opening the set-up…
      </p>
    );
  }

  const page = view.page;
  const tryNext = () => {
    if (nextPage(view) === null) {
      setShowErrorsOn(page);
      return;
    }
    setShowErrorsOn(null);
    void wizard.next();
  };
  const nextLabel = page === 1 && view.saved === null ? 'Start' : page === 4 ? 'Continue' : 'Next';

  return (
    <div class="wizard">
      <ol class="steps" aria-label="Set-up pages">
        {PAGE_NUMBERS.map((p) => {
          const reachable = p !== page && p <= view.furthest && canOpen(view, p) && view.busy === null && !view.finished;
          const label = `${p}. ${pageTitle(p, view.kind)}`;
          return (
            <li key={p} aria-current={p === page ? 'step' : undefined} data-state={p < page ? 'done' : undefined}>
              {reachable ? (
                <button type="button" onClick={() => wizard.goTo(p)}>
                  {label}
                </button>
              ) : (
                label
              )}
            </li>
          );
        })}
      </ol>
      <h2>
        {page}. {pageTitle(page, view.kind)}
      </h2>
      {view.failure && <FailureBanner wizard={wizard} view={view} failure={view.failure} />}
      {page === 1 && <KindPage wizard={wizard} view={view} />}
      {page === 2 && (view.kind === 'self_hosted' ? <OwnServerPage wizard={wizard} view={view} /> : <AccountPage wizard={wizard} view={view} />)}
      {page === 3 && <ProjectPage wizard={wizard} view={view} showErrors={showErrorsOn === 3} />}
      {page === 4 && <InstallPage wizard={wizard} view={view} />}
      {page === 5 && <AdminPage wizard={wizard} view={view} />}
      {showErrorsOn === page && page !== 3 && !pageComplete(view, page) && (
        <p class="field__error" role="alert">
          {page === 1
            ? 'Please choose the kind of server.'
            : page === 2
              ? view.kind === 'self_hosted'
                ? 'Please enter the server address and its service key.'
                : 'Please connect your Supabase account first.'
              : 'Please install the server first.'}
        </p>
      )}
      {!view.finished && (
        <div class="wizard-foot">
          <div class="row">
            {view.saved === null && page === 1 ? (
              <Button disabled={view.busy !== null} onClick={() => wizard.leave()}>
                Back to the first screen
              </Button>
            ) : (
              view.saved !== null && (
                <Button kind="ghost" disabled={view.busy !== null} onClick={() => setConfirmStartOver(true)}>
                  Start over…
                </Button>
              )
            )}
          </div>
          <div class="row">
            {page > 1 && (
              <Button disabled={view.busy !== null} onClick={() => wizard.back()}>
                Back
              </Button>
            )}
            {page < 5 && (
              <Button kind="primary" busy={view.busy === 'next'} disabled={view.busy !== null} onClick={tryNext}>
                {nextLabel}
              </Button>
            )}
          </div>
        </div>
      )}
      {confirmStartOver && (
        <Dialog
          title="Start the set-up over?"
          onClose={() => setConfirmStartOver(false)}
          size="small"
          actions={
            <>
              <Button onClick={() => setConfirmStartOver(false)}>Keep the set-up</Button>
              <Button
                kind="danger"
                busy={view.busy === 'clear'}
                onClick={() => {
                  setConfirmStartOver(false);
                  void wizard.startOver();
                }}
              >
                Start over
              </Button>
            </>
          }
        >
          <p>
            The app forgets the choices, the Supabase sign-in and the keys of this set-up on this Mac. A project that was
            already created stays in your Supabase account.
          </p>
        </Dialog>
      )}
    </div>
  );
}
