import type { Drawing } from './drawing';
import { ICONS, type IconName } from './icons';

export interface IconProps {
  /**
   * What the icon says, for an icon that stands on its own. Leave it out for
   * an icon beside text that says the same: it is then hidden from assistive
   * technology.
   */
  label?: string;
  /** Edge length; by default the icon is as tall as the text around it. */
  size?: number | string;
  class?: string;
}

/** An icon drawn from its path data. */
export function SvgIcon({ drawing, label, size = '1.2em', class: cls }: IconProps & { drawing: Drawing }) {
  const naming = label ? { role: 'img' as const, 'aria-label': label } : { 'aria-hidden': 'true' as const };
  return (
    <svg
      class={cls ? `icon ${cls}` : 'icon'}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="2"
      stroke-linecap="round"
      stroke-linejoin="round"
      focusable="false"
      {...naming}
    >
      {drawing.map((d, index) => (
        <path key={index} d={d} />
      ))}
    </svg>
  );
}

/** One of the interface's own icons. */
export function Icon({ name, ...props }: IconProps & { name: IconName }) {
  return <SvgIcon drawing={ICONS[name]} {...props} />;
}
