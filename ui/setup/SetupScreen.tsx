import { useMemo } from 'preact/hooks';

import { useAppState } from '../app/hooks';
import { BrandLogo } from '../app/screens/BrandLogo';
import { createSetupWizard } from './runtime';
import { SetupWizardView } from './SetupWizard';

/** The set-up wizard's frame. */
export function SetupScreen() {
  const branding = useAppState((s) => s.branding);
  const wizard = useMemo(() => createSetupWizard(), []);
  return (
    <main class="screen screen--centered" data-screen="setup">
      <BrandLogo branding={branding} size={48} />
      <h1 class="product-name">Set up your company server</h1>
      <div class="card card--wide">
        <SetupWizardView wizard={wizard} />
      </div>
    </main>
  );
}
