// The interface's own icons.
import { circle, dot, type Drawing } from './drawing';

export const ICONS = {
  bell: ['M6 16v-5a6 6 0 0 1 12 0v5l2 2H4z', 'M10 21a2 2 0 0 0 4 0'],
  user: [circle(12, 8, 4), 'M4 21a8 8 0 0 1 16 0'],
  close: ['M6 6l12 12', 'M18 6L6 18'],
  check: ['M5 12.5l4.5 4.5L19 7'],
  waiting: [circle(12, 12, 7)],
  working: [dot(6, 12), dot(12, 12), dot(18, 12)],
} as const satisfies Record<string, Drawing>;

export type IconName = keyof typeof ICONS;
