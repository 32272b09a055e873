// The design system: the few shared controls every screen is built from. It
// follows the system's light and dark appearance (design.css), is usable with
// the keyboard and labels every control. It depends on no other folder of the
// interface.

export { Banner, type BannerKind } from './Banner';
export { Button, type ButtonKind } from './Button';
export { Dialog } from './Dialog';
export { Field, lengthOf } from './Field';
export { Icon, SvgIcon, type IconProps } from './Icon';
export { ICONS, type IconName } from './icons';
export { MenuButton, type MenuItem } from './Menu';
export { Pager } from './Pager';
export { ProgressBar } from './Progress';
export { Switch } from './Switch';
export { Table, type Column } from './Table';
export { Tabs, type TabItem } from './Tabs';
export { ToastList, type Toast } from './Toasts';
