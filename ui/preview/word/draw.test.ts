import { describe, expect, it } from 'vitest';

import { fitZoom } from './draw';

describe('fitting a page to the frame', () => {
  it.each([
    ['a page wider than the frame is zoomed out', 600, 816, 568 / 816],
    ['a page narrower than the frame is zoomed in', 1200, 816, 1168 / 816],
    ['a page exactly as wide as the frame less the margin keeps its size', 848, 816, 1],
    ['a frame narrower than the margin still shows the page, very small', 20, 816, 0.1],
    ['a frame not laid out yet leaves the zoom alone', 0, 816, null],
    ['a drawing without pages leaves the zoom alone', 600, 0, null],
  ])('%s', (_name, frameWidth, pageWidth, zoom) => {
    const result = fitZoom(frameWidth, pageWidth);
    if (zoom === null) expect(result).toBeNull();
    else expect(result).toBeCloseTo(zoom, 10);
  });
});
