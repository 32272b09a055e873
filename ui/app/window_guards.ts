// Browser behaviour that has no place in a desktop window: the context menu,
// dropping files into the page, page zoom, and the print, save and
// view-source shortcuts.

export interface ShortcutKey {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
}

const ZOOM_KEYS = new Set(['+', '=', '-', '_', '0']);
const PAGE_KEYS = new Set(['p', 's', 'u']);

/** True for the zoom, print, save and view-source shortcuts. */
export function isSuppressedShortcut(event: ShortcutKey): boolean {
  if (!event.ctrlKey && !event.metaKey) return false;
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  return ZOOM_KEYS.has(key) || PAGE_KEYS.has(key);
}

/** Installs the guards on a window; returns a function that removes them. */
export function installWindowGuards(target: Window): () => void {
  const prevent = (event: Event) => event.preventDefault();
  const onKey = (event: KeyboardEvent) => {
    if (isSuppressedShortcut(event)) {
      event.preventDefault();
      event.stopPropagation();
    }
  };
  const onWheel = (event: WheelEvent) => {
    if (event.ctrlKey) event.preventDefault();
  };
  const listeners: Array<[string, EventListener, AddEventListenerOptions]> = [
    ['contextmenu', prevent, { capture: true }],
    ['dragover', prevent, { capture: true }],
    ['drop', prevent, { capture: true }],
    ['keydown', onKey as EventListener, { capture: true }],
    ['wheel', onWheel as EventListener, { capture: true, passive: false }],
    // WebKit's pinch gestures.
    ['gesturestart', prevent, { capture: true, passive: false }],
    ['gesturechange', prevent, { capture: true, passive: false }],
    ['gestureend', prevent, { capture: true, passive: false }],
  ];
  for (const [type, listener, options] of listeners) target.addEventListener(type, listener, options);
  return () => {
    for (const [type, listener, options] of listeners) target.removeEventListener(type, listener, options);
  };
}
