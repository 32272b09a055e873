import { useAppState } from '../hooks';
import { BrandLogo } from './BrandLogo';

export function SplashScreen() {
  const branding = useAppState((s) => s.branding);
  const updatingTo = useAppState((s) => s.updatingTo);
  return (
    <main class="screen screen--centered" data-screen="splash" aria-busy="true">
      <BrandLogo branding={branding} size={72} />
      <h1 class="product-name">{branding.appDisplayName}</h1>
      <p class="splash-status" role="status">
        {updatingTo !== null ? `Updating Corvane to version ${updatingTo}…` : 'Starting…'}
      </p>
    </main>
  );
}
