// The start-up report's page side: when the host asks for it (it then
// registers the `corvaneFirstFrame` message handler), the page tells it the
// name of its first real screen (anything after the splash) once that screen
// has been painted: two animation frames after it is in the document.

export const FIRST_FRAME_HANDLER = 'corvaneFirstFrame';

interface MessageHandler {
  postMessage(message: unknown): void;
}

type WebKitWindow = Window & { webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> } };

/** The host's handler, or null when the host did not ask for the report. */
export function firstFrameHandler(win: Window = window): MessageHandler | null {
  return (win as WebKitWindow).webkit?.messageHandlers?.[FIRST_FRAME_HANDLER] ?? null;
}

/** The name of the screen shown under `root`, or null while there is none or it is the splash. */
export function shownScreen(root: ParentNode): string | null {
  const screen = root.querySelector<HTMLElement>('[data-screen]')?.dataset.screen;
  return screen && screen !== 'splash' ? screen : null;
}

/**
 * Watches `root` until a real screen is shown, then posts its name to
 * `handler` after two animation frames. Returns a function that stops watching.
 */
export function reportFirstScreen(
  root: HTMLElement,
  handler: MessageHandler,
  nextFrame: (callback: () => void) => void = (callback) => requestAnimationFrame(() => callback()),
): () => void {
  let done = false;
  const report = (screen: string) => {
    done = true;
    observer.disconnect();
    nextFrame(() => nextFrame(() => handler.postMessage(screen)));
  };
  const observer = new MutationObserver(() => {
    const screen = done ? null : shownScreen(root);
    if (screen) report(screen);
  });
  observer.observe(root, { childList: true, subtree: true, attributes: true, attributeFilter: ['data-screen'] });
  const already = shownScreen(root);
  if (already) report(already);
  return () => {
    done = true;
    observer.disconnect();
  };
}
