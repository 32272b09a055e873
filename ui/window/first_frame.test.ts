// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';

import { FIRST_FRAME_HANDLER, firstFrameHandler, reportFirstScreen, shownScreen } from './first_frame';

/** Animation frames the test runs by hand. */
function frames() {
  const pending: Array<() => void> = [];
  return {
    nextFrame: (callback: () => void) => void pending.push(callback),
    run() {
      const now = pending.splice(0);
      now.forEach((callback) => callback());
    },
  };
}

async function mutationsDelivered() {
  await new Promise((resolve) => setTimeout(resolve, 0));
}

function screen(name: string): HTMLElement {
  const element = document.createElement('main');
  element.dataset.screen = name;
  return element;
}

let root: HTMLElement;
afterEach(() => root?.remove());

function makeRoot() {
  root = document.createElement('div');
  document.body.append(root);
  return root;
}

describe('the start-up report from the page', () => {
  it('reports the first screen after the splash, two frames after it is shown, once', async () => {
    const handler = { postMessage: vi.fn() };
    const clock = frames();
    const at = makeRoot();
    reportFirstScreen(at, handler, clock.nextFrame);

    at.append(screen('splash'));
    await mutationsDelivered();
    clock.run();
    expect(handler.postMessage).not.toHaveBeenCalled();

    at.replaceChildren(screen('signin'));
    await mutationsDelivered();
    clock.run();
    expect(handler.postMessage).not.toHaveBeenCalled();
    clock.run();
    expect(handler.postMessage).toHaveBeenCalledExactlyOnceWith('signin');

    at.replaceChildren(screen('app'));
    await mutationsDelivered();
    clock.run();
    clock.run();
    expect(handler.postMessage).toHaveBeenCalledTimes(1);
  });

  it('reports a screen already shown, and nothing once stopped', async () => {
    const handler = { postMessage: vi.fn() };
    const clock = frames();
    const at = makeRoot();
    at.append(screen('first_start'));
    reportFirstScreen(at, handler, clock.nextFrame);
    clock.run();
    clock.run();
    expect(handler.postMessage).toHaveBeenCalledExactlyOnceWith('first_start');

    const other = { postMessage: vi.fn() };
    const second = makeRoot();
    const stop = reportFirstScreen(second, other, clock.nextFrame);
    stop();
    second.append(screen('signin'));
    await mutationsDelivered();
    clock.run();
    clock.run();
    expect(other.postMessage).not.toHaveBeenCalled();
    second.remove();
  });

  it.each([
    ['<main data-screen="splash"></main>', null],
    ['<div><section data-screen="notice"></section></div>', 'notice'],
    ['<p>nothing</p>', null],
  ])('names the shown screen of %s', (html, name) => {
    const at = makeRoot();
    at.innerHTML = html;
    expect(shownScreen(at)).toBe(name);
  });

  it('finds the handler only when the host registered it', () => {
    expect(firstFrameHandler({} as Window)).toBeNull();
    expect(firstFrameHandler({ webkit: { messageHandlers: {} } } as unknown as Window)).toBeNull();
    const handler = { postMessage: () => undefined };
    expect(firstFrameHandler({ webkit: { messageHandlers: { [FIRST_FRAME_HANDLER]: handler } } } as unknown as Window)).toBe(handler);
  });
});
