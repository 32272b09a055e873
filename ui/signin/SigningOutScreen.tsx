import { useAppState } from '../app/hooks';
import { BrandLogo } from '../app/screens/BrandLogo';

export function SigningOutScreen() {
  const branding = useAppState((s) => s.branding);
  return (
    <main class="screen screen--centered" data-screen="signing_out" aria-busy="true">
      <BrandLogo branding={branding} size={56} />
      <p class="lead" role="status">
        Signing out…
      </p>
    </main>
  );
}
