import { useAppState } from '../hooks';
import { appStore } from '../state';
import { Button } from '../ui';
import { BrandLogo } from './BrandLogo';

export const SETUP_PAGES = [
  'Kind of server',
  'Supabase account',
  'Project',
  'Install the server',
  'First Administrator',
] as const;

/** The set-up wizard's frame: its five pages and where the current one stands. */
export function SetupScreen() {
  const branding = useAppState((s) => s.branding);
  const setup = useAppState((s) => s.setup);
  const step = Math.min(Math.max(setup?.wizardStep ?? 1, 1), SETUP_PAGES.length);
  return (
    <main class="screen screen--centered" data-screen="setup">
      <BrandLogo branding={branding} size={48} />
      <h1 class="product-name">Set up your company server</h1>
      <div class="card card--wide">
        <ol class="steps" aria-label="Set-up pages">
          {SETUP_PAGES.map((title, index) => (
            <li key={title} aria-current={index + 1 === step ? 'step' : undefined}>
              {index + 1}. {title}
            </li>
          ))}
        </ol>
        <h2>
          {step}. {SETUP_PAGES[step - 1]}
        </h2>
        <p class="muted">
          Setting up a server from this screen comes with the next version of the app. Until then, connect this PC
          with a PC connection code from your Admin.
        </p>
        <div class="row row--end">
          <Button onClick={() => appStore.set({ phase: 'first_start', firstStartTab: 'signin' })}>Back</Button>
        </div>
      </div>
    </main>
  );
}
