import { SvgIcon, type IconProps } from '../design/Icon';
import { domainIconDrawing } from './icons';

/** A domain's icon. Give it a `label` where it stands for the domain without its name beside it. */
export function DomainIcon({ icon, ...props }: IconProps & { icon: string }) {
  return <SvgIcon drawing={domainIconDrawing(icon)} {...props} />;
}
