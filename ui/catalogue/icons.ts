// Domain icons by name. The names are those the company server stores; the
// interface draws each one as a small line drawing that needs no icon font.
import { circle, rect, type Drawing } from '../design/drawing';

const shield = 'M12 3l8 3v6c0 4.6-3.4 8-8 9-4.6-1-8-4.4-8-9V6z';

const DRAWINGS: Readonly<Record<string, Drawing>> = Object.freeze({
  // A briefcase.
  business_center: [rect(3, 7, 18, 13, 2), 'M9 7V5.5A1.5 1.5 0 0 1 10.5 4h3A1.5 1.5 0 0 1 15 5.5V7', 'M3 13h18'],
  // Two people.
  groups: [circle(9, 8, 3), 'M3 20v-1a5 5 0 0 1 5-5h2a5 5 0 0 1 5 5v1', circle(17, 9, 2.5), 'M17.5 14a4 4 0 0 1 3.5 4v2'],
  // A bank: roof, columns and base.
  account_balance: ['M3 9l9-5 9 5z', 'M6 12v5', 'M10 12v5', 'M14 12v5', 'M18 12v5', 'M3 20h18'],
  // A rising line with an arrow head.
  trending_up: ['M3 17l6-6 4 4 8-8', 'M15 7h6v6'],
  // A shopping cart.
  shopping_cart: ['M3 4h2l2.5 11h10.5l2.5-8H6', circle(9, 19, 1.5), circle(17, 19, 1.5)],
  // A lorry.
  local_shipping: [rect(2, 6, 12, 10, 1), 'M14 10h4l3 3v3h-7', circle(6.5, 18, 2), circle(17.5, 18, 2)],
  // A calendar page with notes.
  event_note: [rect(3, 5, 18, 16, 2), 'M3 10h18', 'M8 3v4', 'M16 3v4', 'M7 14h6', 'M7 17h9'],
  // A pair of scales.
  gavel: ['M12 4v16', 'M8 20h8', 'M5 7h14', 'M5 7l-3 6h6z', 'M19 7l-3 6h6z'],
  // A factory with saw-tooth roofs and a chimney.
  factory: ['M3 21V11l5 3v-3l5 3v-3l5 3V4h3v17z', 'M7 17h2', 'M12 17h2'],
  // A tick in a circle.
  verified: [circle(12, 12, 9), 'M8 12.5l3 3 5-6'],
  // A laboratory flask.
  biotech: ['M9 3h6', 'M10 3v6l-5.3 9.5A1.7 1.7 0 0 0 6.2 21h11.6a1.7 1.7 0 0 0 1.5-2.5L14 9V3', 'M7.5 15h9'],
  // A packed box.
  warehouse: ['M3 7l9-4 9 4v10l-9 4-9-4z', 'M3 7l9 4 9-4', 'M12 11v10'],
  // A spanner.
  engineering: ['M14.5 3.5a5 5 0 0 0-4.8 6.4L3.5 16.1a2 2 0 0 0 2.8 2.8l6.2-6.2a5 5 0 0 0 6.4-4.8l-2.9 2.9-2.8-.7-.7-2.8z'],
  // A shield with a cross.
  health_and_safety: [shield, 'M12 9v6', 'M9 12h6'],
  // An office block.
  apartment: [rect(5, 3, 14, 18, 1), 'M9 7h2', 'M13 7h2', 'M9 11h2', 'M13 11h2', 'M9 15h2', 'M13 15h2', 'M11 21v-2h2v2'],
  // A padlock.
  security: [rect(5, 11, 14, 10, 2), 'M8 11V7a4 4 0 0 1 8 0v4', 'M12 15v2'],
  // A screen on a stand.
  computer: [rect(3, 4, 18, 12, 1.5), 'M8 20h8', 'M12 16v4'],
  // A broom.
  cleaning_services: ['M14 3l-2 8', 'M7 11h10l2 10H5z', 'M9 15l-1 6', 'M12 15v6', 'M15 15l1 6'],
  // A fork and a knife.
  restaurant: ['M5 3v5a2 2 0 0 0 4 0V3', 'M7 3v18', 'M18 21V3c-2.5 1.5-3.5 4.5-3.5 9H18'],
});

/** A neutral mark for a name without a drawing. */
const UNKNOWN: Drawing = ['M12 3l9 9-9 9-9-9z'];

export const DOMAIN_ICON_NAMES: readonly string[] = Object.freeze(Object.keys(DRAWINGS));

/** The drawing of a domain icon; unknown names get a neutral mark. */
export function domainIconDrawing(icon: string): Drawing {
  return Object.hasOwn(DRAWINGS, icon) ? DRAWINGS[icon]! : UNKNOWN;
}
