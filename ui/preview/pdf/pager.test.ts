import { describe, expect, it } from 'vitest';

import { clampPage, groupIndian, nextPageLabel, pageDrawScale, pageStatus, previousPageLabel } from './pager';

describe('Indian digit grouping', () => {
  it.each([
    [0, '0'],
    [7, '7'],
    [999, '999'],
    [1000, '1,000'],
    [12345, '12,345'],
    [100000, '1,00,000'],
    [1234567, '12,34,567'],
    [123456789, '12,34,56,789'],
    [-100000, '-1,00,000'],
  ])('writes %d as %s, as the en-IN locale does', (value, text) => {
    expect(groupIndian(value)).toBe(text);
    expect(groupIndian(value)).toBe(value.toLocaleString('en-IN'));
  });
});

describe('page status and buttons', () => {
  it('says which page of how many, grouped', () => {
    expect(pageStatus(1, 1)).toBe('Page 1 of 1');
    expect(pageStatus(1500, 100000)).toBe('Page 1,500 of 1,00,000');
  });

  it('labels the buttons with the page label in lower case', () => {
    expect([previousPageLabel, nextPageLabel]).toEqual(['Previous page', 'Next page']);
  });

  it.each([
    [0, 5, 1],
    [6, 5, 5],
    [3, 5, 3],
    [Number.NaN, 5, 1],
    [2.7, 5, 2],
    [4, 0, 1],
  ])('keeps page %d of %d within the document as %d', (page, count, expected) => {
    expect(clampPage(page, count)).toBe(expected);
  });
});

describe('drawing scale', () => {
  it.each([
    ['a panel narrower than 800 pixels draws at 800', 500, 1, 612, 800 / 612],
    ['a wide panel draws at its width', 1000, 1, 612, 1000 / 612],
    ['the device pixel ratio multiplies the width', 900, 2, 600, 1800 / 600],
    ['4 096 pixels per page width is the most', 1800, 3, 612, 4096 / 612],
    ['a small page is drawn at the panel width', 800, 1, 100, 8],
    ['an unknown ratio counts as 1', 1000, 0, 500, 2],
    ['a page without a width is drawn at its own size', 1000, 1, 0, 1],
  ])('%s', (_name, panel, ratio, pageWidth, scale) => {
    expect(pageDrawScale(panel, ratio, pageWidth)).toBeCloseTo(scale, 10);
  });

  it.each([
    ['an A4 page keeps its full width', 595, 842, 4096 / 595],
    ['a page 100 times taller than wide stays within the canvas side limit', 612, 61_200, 32_767 / 61_200],
    ['a page five times taller than wide stays within the canvas area limit', 612, 3000, Math.sqrt(33_554_432 / (612 * 3000))],
  ])('%s', (_name, width, height, scale) => {
    expect(pageDrawScale(3000, 2, width, height)).toBeCloseTo(scale, 10);
  });

  it('never makes a canvas wider than 4 096 pixels', () => {
    for (const [panel, ratio, width] of [[3000, 2, 200], [800, 4, 612], [5000, 1, 5000]] as const) {
      expect(pageDrawScale(panel, ratio, width) * width).toBeLessThanOrEqual(4096 + 1e-9);
    }
  });
});
