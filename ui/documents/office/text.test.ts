import { describe, expect, it } from 'vitest';
import { cutToWholeCharacters, decodeText } from './text_decode';
import { csvSeparator, parseCsv } from './csv';

const bytes = (...b: number[]) => new Uint8Array(b);

describe('decoding text', () => {
  it.each([
    ['UTF-8 with a mark', bytes(0xef, 0xbb, 0xbf, 0x41, 0xc3, 0xa9), 'Aé'],
    ['UTF-16 LE', bytes(255, 254, 0x41, 0, 0xac, 0x20), 'A€'],
    ['UTF-16 BE', bytes(254, 255, 0, 0x41, 0x20, 0xac), 'A€'],
    ['Windows-1252 when not UTF-8', bytes(0x80, 0x20, 0xe9, 0x9c), '€ éœ'],
    ['UTF-8 cut mid-character falls back', bytes(0x41, 0xe2, 0x82), 'Aâ‚'],
  ])('%s', (_, input, text) => {
    expect(decodeText(input)).toBe(text);
  });

  it.each([
    ['two of three bytes of a character', bytes(0x41, 0xe2, 0x82), bytes(0x41)],
    ['a whole three-byte character', bytes(0x41, 0xe2, 0x82, 0xac), bytes(0x41, 0xe2, 0x82, 0xac)],
    ['three of four bytes', bytes(0x41, 0xf0, 0x9f, 0x98), bytes(0x41)],
    ['a lone lead byte', bytes(0x41, 0xc3), bytes(0x41)],
    ['plain ASCII', bytes(0x41, 0x42), bytes(0x41, 0x42)],
    ['stray continuation bytes', bytes(0x80, 0x80, 0x80, 0x80, 0x80), bytes(0x80, 0x80, 0x80, 0x80, 0x80)],
    ['UTF-16 with an odd byte', bytes(255, 254, 0x41, 0, 0x42), bytes(255, 254, 0x41, 0)],
  ])('cutting %s', (_, input, expected) => {
    expect(cutToWholeCharacters(input)).toEqual(expected);
  });
});

describe('parsing CSV', () => {
  it('picks the separator from the first line outside quotes', () => {
    expect(csvSeparator('a;b,c;d\ne,f,g,h,i')).toBe(';');
    expect(csvSeparator('"x;y;z",a\nb;c;d')).toBe(',');
    expect(csvSeparator('a;b,c,d')).toBe(',');
  });

  it('keeps quoted line breaks, doubled quotes and empty fields', () => {
    const parsed = parseCsv('\uFEFFname;note\r\n"Lot ""A""";"line one\r\nline two"\r\n;x\rlast;row', 10);
    expect(parsed.rows).toEqual([
      ['name', 'note'],
      ['Lot "A"', 'line one\r\nline two'],
      ['', 'x'],
      ['last', 'row'],
    ]);
    expect(parsed.totalRows).toBe(4);
  });

  it('counts every row but keeps only the first ones, and trims wide rows', () => {
    const text = Array.from({ length: 50 }, (_, i) => `${i},${'x,'.repeat(i === 3 ? 250 : 1)}`).join('\n') + '\n';
    const parsed = parseCsv(text, 5);
    expect(parsed.rows).toHaveLength(5);
    expect(parsed.totalRows).toBe(50);
    expect(parsed.rows[3]).toHaveLength(200);
    expect(parsed.columnsTrimmed).toBe(true);
  });

  it('counts a last line without a line break only when it has content', () => {
    expect(parseCsv('a\nb', 10).totalRows).toBe(2);
    expect(parseCsv('a\nb\n', 10).totalRows).toBe(2);
    expect(parseCsv('a\n\nb\n', 10).rows).toEqual([['a'], [''], ['b']]);
  });
});
