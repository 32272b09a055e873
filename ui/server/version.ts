// Version texts as the host, the company server and this build write them:
// digits.digits.digits with an optional suffix.

/** The version of this application. */
export const RUNNING_VERSION = '1.1.0';

const VERSION_PATTERN = /^(\d{1,9})\.(\d{1,9})\.(\d{1,9})(?:[-+][0-9A-Za-z.-]*)?$/;

/** The three numbers of a version text, or null when it is not one. */
export function parseVersion(text: string): [number, number, number] | null {
  const match = VERSION_PATTERN.exec(text);
  if (!match) return null;
  return [Number(match[1]), Number(match[2]), Number(match[3])];
}
