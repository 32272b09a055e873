// Domain icons by name. The names are those the company server stores; the
// interface draws each as a symbol that needs no icon font.

const GLYPHS: Readonly<Record<string, string>> = Object.freeze({
  business_center: '💼',
  groups: '👥',
  account_balance: '🏦',
  trending_up: '📈',
  shopping_cart: '🛒',
  local_shipping: '🚚',
  event_note: '🗓️',
  gavel: '⚖️',
  factory: '🏭',
  verified: '✅',
  biotech: '🔬',
  warehouse: '📦',
  engineering: '🛠️',
  health_and_safety: '⛑️',
  apartment: '🏢',
  security: '🛡️',
  computer: '💻',
  cleaning_services: '🧹',
  restaurant: '🍽️',
});

/** The symbol for an icon name; a neutral mark for unknown names. */
export function iconGlyph(icon: string): string {
  return GLYPHS[icon] ?? '◆';
}
