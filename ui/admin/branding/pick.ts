// Choosing a logo: the host's open panel (the way every file enters the app)
// for a PNG, its bytes read through the upload handle, then the logo rule.

import type { Host } from '../../bridge/commands';
import { checkLogo, LOGO_ERROR, LOGO_MAX_BYTES, type ChosenLogo } from './rules';

export type LogoPickHost = Pick<Host, 'uploadPick' | 'uploadRead' | 'uploadRelease'>;

export type LogoPick = { kind: 'none' } | { kind: 'chosen'; logo: ChosenLogo } | { kind: 'refused'; fileName: string; error: string };

/**
 * Opens the panel for a PNG and checks the chosen file. A file above 2 MB is
 * refused before it is read; the handle is released whatever happens.
 * Failures of the panel or the read reject with the host's error.
 */
export async function pickLogo(host: LogoPickHost): Promise<LogoPick> {
  const picked = await host.uploadPick(['png']);
  if (picked === null) return { kind: 'none' };
  try {
    if (picked.sizeBytes < 1 || picked.sizeBytes > LOGO_MAX_BYTES) return { kind: 'refused', fileName: picked.fileName, error: LOGO_ERROR };
    const bytes = await host.uploadRead(picked.handle, 0, picked.sizeBytes);
    const checked = checkLogo(bytes);
    if (!checked.ok) return { kind: 'refused', fileName: picked.fileName, error: checked.error };
    return { kind: 'chosen', logo: { fileName: picked.fileName, width: checked.width, height: checked.height, bytes } };
  } finally {
    void host.uploadRelease(picked.handle).catch(() => undefined);
  }
}

/** "logo.png · 1,024 × 1,024 pixels" */
export function chosenLogoText(logo: Pick<ChosenLogo, 'fileName' | 'width' | 'height'>): string {
  const n = (v: number) => v.toLocaleString('en-US');
  return `${logo.fileName} · ${n(logo.width)} × ${n(logo.height)} pixels`;
}

/** The PNG bytes as a data address for the preview. */
export function pngDataUrl(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return `data:image/png;base64,${btoa(binary)}`;
}
