// The screen of each route of the signed-in shell.

import { AppLogo } from '../app/screens/BrandLogo';
import { ComingScreen } from '../app/screens/ComingScreen';
import { PreferencesSection } from '../app/screens/PreferencesSection';
import { useAppState } from '../app/hooks';
import { navigate } from '../app/routes';
import type { Route } from '../app/state';
import { CATALOGUE_VERSION } from '../catalogue/catalogue';
import { ChatScreen } from '../chat/ChatScreen';
import type { ChatAttachment } from '../chat/conversation';
import { Button, Table } from '../design';
import { openUploadPreview } from '../preview/actions';
import { ACCEPTABLE_USE_ITEMS } from '../signin/notice_text';

const SHORTCUTS: ReadonlyArray<{ keys: string; action: string }> = [
  { keys: 'Tab / Shift+Tab', action: 'Move to the next / previous control (buttons too when Keyboard navigation is on in System Settings)' },
  { keys: 'Enter or Space', action: 'Press the focused button' },
  { keys: 'Esc', action: 'Close a dialog or menu' },
  { keys: 'Esc', action: 'Restore an expanded file preview to its panel' },
  { keys: 'Left / Right arrow', action: 'Resize the file preview panel (on its splitter)' },
  { keys: 'Enter', action: 'Sign in from the password field' },
  { keys: 'Command ⌘ + V', action: 'Paste (for example the PC connection code)' },
];

function SettingsScreen() {
  return (
    <section class="stack" aria-labelledby="settings-title">
      <h1 id="settings-title" class="page-title">
        General Settings
      </h1>
      <PreferencesSection />
      <section class="card card--wide stack" aria-labelledby="settings-keys">
        <h2 id="settings-keys">Keyboard shortcuts</h2>
        <Table
          caption="Keyboard shortcuts"
          hideCaption
          columns={[
            { key: 'keys', header: 'Keys', cell: (row) => row.keys },
            { key: 'action', header: 'Action', cell: (row) => row.action },
          ]}
          rows={SHORTCUTS}
          rowKey={(row) => `${row.keys}|${row.action}`}
        />
      </section>
      <section class="card card--wide stack" aria-labelledby="settings-about">
        <h2 id="settings-about">About</h2>
        <div class="row">
          <Button onClick={() => navigate('about')}>Open About</Button>
        </div>
      </section>
    </section>
  );
}

function AboutScreen() {
  const version = useAppState((s) => s.branding.version);
  return (
    <section class="stack" aria-labelledby="about-title">
      <h1 id="about-title" class="page-title">
        About
      </h1>
      <div class="card card--wide stack">
        <div class="row">
          <AppLogo size={48} />
          <p>Domain-restricted AI assistant for pharmaceutical companies</p>
        </div>
        <dl class="kv">
          <dt>App version</dt>
          <dd>{version}</dd>
          <dt>Catalogue version</dt>
          <dd>{CATALOGUE_VERSION}</dd>
        </dl>
      </div>
      <section class="card card--wide stack" aria-labelledby="about-use">
        <h2 id="about-use">Intended use</h2>
        <p>
          A domain-restricted AI drafting and question-answering assistant for employees of pharmaceutical and
          life-science companies. Its “Write a mail” option drafts workplace e-mails on any topic for the user to
          review and send.
        </p>
        <p>
          It does not make GMP decisions, does not approve, sign or release records, does not control equipment, and
          is not a system of record unless your company validates such use.
        </p>
      </section>
      <section class="card card--wide stack" aria-labelledby="about-policy">
        <h2 id="about-policy">Acceptable Use and AI Usage Policy</h2>
        <ul>
          {ACCEPTABLE_USE_ITEMS.map((item) => (
            <li key={item}>{item}</li>
          ))}
        </ul>
      </section>
    </section>
  );
}

const COMING: Partial<Record<Route, { title: string; text: string }>> = {
  home: { title: 'Home', text: 'Your home page with usage, notices and recent prompts comes with the next version of the app.' },
  history: { title: 'History', text: 'Your own prompts and uploads will be listed here in the next version of the app.' },
  admin: { title: 'Admin Settings', text: 'Administration of users, AI providers, budgets and branding comes with the next version of the app.' },
};

/** Opens an attached upload in the preview panel. */
function previewAttachment(attachment: ChatAttachment): void {
  if (!attachment.stored) return;
  openUploadPreview({ uploadId: attachment.uploadId, fileName: attachment.name, sizeBytes: attachment.sizeBytes, ...attachment.stored });
}

/** The screen of a route. */
export function RouteScreen({ route }: { route: Route }) {
  if (route === 'settings') return <SettingsScreen />;
  if (route === 'about') return <AboutScreen />;
  if (route === 'chat') return <ChatScreen onPreviewAttachment={previewAttachment} />;
  const coming = COMING[route]!;
  return <ComingScreen title={coming.title} text={coming.text} />;
}
