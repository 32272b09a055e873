import { APP_LOGO_SVG_PATHS } from '../logo';
import type { Branding } from '../../server/branding';

/** The built-in application mark. */
export function AppLogo({ size }: { size: number }) {
  const { viewBox, background, ring, dot } = APP_LOGO_SVG_PATHS;
  return (
    <svg class="logo" width={size} height={size} viewBox={viewBox} aria-hidden="true" focusable="false">
      <path d={background} fill="#2457c5" />
      <path d={ring} fill="none" stroke="#ffffff" stroke-width="7" />
      <circle cx={dot.cx} cy={dot.cy} r={dot.r} fill="#ffffff" />
    </svg>
  );
}

/** The company's logo, or the application's mark when the company has none. */
export function BrandLogo({ branding, size }: { branding: Branding; size: number }) {
  if (branding.logoDataUrl) {
    return (
      <img
        class="logo"
        src={branding.logoDataUrl}
        width={size}
        height={size}
        alt={`${branding.companyName} logo`}
      />
    );
  }
  return <AppLogo size={size} />;
}
