import { describe, expect, it } from 'vitest';

import {
  clampDockWidth,
  columnName,
  columnWidthRem,
  dockWidthAfterKey,
  maxDockWidth,
  openingDockWidth,
  rowPage,
  textPages,
} from './layout';
import { downloadingText, rowsStatus } from './texts';

describe('the panel width', () => {
  it.each([
    // window, wanted, kept
    [1600, 800, 800],
    [1600, 1200, 1000],
    [1600, 100, 360],
    [800, 500, 360],
    [900, 500, 360],
    [961, 500, 361],
    [1600, Number.NaN, 360],
  ])('in a window %i wide, %d becomes %i', (windowWidth, wanted, kept) => {
    expect(clampDockWidth(wanted, windowWidth)).toBe(kept);
  });

  it('opens at half the window, or at the last width set in this run, re-clamped', () => {
    expect(openingDockWidth(1600, null)).toBe(800);
    expect(openingDockWidth(1600, 700)).toBe(700);
    expect(openingDockWidth(1000, 700)).toBe(400);
  });

  it.each([
    ['ArrowLeft', 500, 532],
    ['ArrowRight', 500, 468],
    ['ArrowRight', 380, 360],
    ['ArrowLeft', 990, 1000],
    ['Home', 500, 1000],
    ['End', 500, 360],
    ['Enter', 500, null],
  ])('%s at %i in a 1600-pixel window gives %j', (key, width, after) => {
    expect(dockWidthAfterKey(key, width, 1600)).toBe(after);
  });

  it('never asks for less than 360 pixels, even in a narrow window', () => {
    expect(maxDockWidth(500)).toBe(360);
    expect(dockWidthAfterKey('Home', 360, 500)).toBe(360);
  });
});

describe('pages of text', () => {
  it('cuts 45,000 characters without line breaks into 3 pages', () => {
    const pages = textPages('x'.repeat(45_000));
    expect(pages.map((p) => p.length)).toEqual([20_000, 20_000, 5_000]);
  });

  it('ends each page after the last line break inside its limit', () => {
    const text = `${'a'.repeat(9)}\n${'b'.repeat(5)}\r\n${'c'.repeat(20)}`;
    expect(textPages(text, 12)).toEqual([`${'a'.repeat(9)}\n`, `${'b'.repeat(5)}\r\n`, 'c'.repeat(12), 'c'.repeat(8)]);
  });

  it('keeps every character, in order', () => {
    const text = Array.from({ length: 3_000 }, (_, i) => `line ${i}${i % 7 === 0 ? '\r\n' : '\n'}`).join('');
    const pages = textPages(text, 1_000);
    expect(pages.join('')).toBe(text);
    expect(pages.every((p) => p.length <= 1_000)).toBe(true);
  });

  it('never splits a character written as two units', () => {
    const pages = textPages('a' + '😀'.repeat(10), 4);
    expect(pages.join('')).toBe('a' + '😀'.repeat(10));
    expect(pages.every((p) => !/[\ud800-\udbff]$/.test(p) && !/^[\udc00-\udfff]/.test(p))).toBe(true);
  });

  it.each(['', '   \n\t  '])('gives a blank text %j no pages', (text) => {
    expect(textPages(text)).toEqual([]);
  });
});

describe('sheets', () => {
  it.each([
    [0, 'A'],
    [25, 'Z'],
    [26, 'AA'],
    [27, 'AB'],
    [51, 'AZ'],
    [52, 'BA'],
    [701, 'ZZ'],
    [702, 'AAA'],
  ])('column %i is headed %s', (index, name) => {
    expect(columnName(index)).toBe(name);
  });

  it.each([
    [undefined, 5.5],
    [0, 5.5],
    [2, 2.2],
    [14, 7.7],
    [100, 33],
  ])('a column %j wide is %d rem', (width, rem) => {
    expect(columnWidthRem(width)).toBeCloseTo(rem);
  });

  it.each([
    [1, 250, { first: 1, last: 100, pageCount: 3 }],
    [3, 250, { first: 201, last: 250, pageCount: 3 }],
    [9, 250, { first: 201, last: 250, pageCount: 3 }],
    [1, 0, { first: 1, last: 0, pageCount: 1 }],
  ])('page %i of %i rows', (page, rows, expected) => {
    expect(rowPage(page, rows)).toEqual(expected);
  });

  it.each([
    [101, 200, 1_000, 1_000, 'Rows 101–200 of 1,000'],
    [901, 1_000, 1_000, 2_50_000, 'Rows 901–1,000 of 1,000 (the file has 2,50,000)'],
  ])('rows %i to %i of %i read, %i in the file', (first, last, read, total, text) => {
    expect(rowsStatus(first, last, read, total)).toBe(text);
  });
});

it.each([
  [0, 0, '0 %'],
  [1, 3, '33 %'],
  [3, 3, '100 %'],
])('downloading %i of %i shows %s', (done, total, end) => {
  expect(downloadingText(done, total)).toBe(`Downloading the file from your company server for the preview… ${end}`);
});
