import { describe, expect, it } from 'vitest';
import {
  checkLogo, dateIstOf, exportFont, footerStampLine, fullStampLine, LOGO_WARNING, normaliseContext, shortStampLine,
} from './context';
import { exportFileName } from './file_names';
import { cellText, cpCut, cpLength, normaliseText, oneLine } from './text_forms';
import { context, MADE_AT, makePng } from './test_fixtures';

describe('text forms', () => {
  it('normalises line ends and removes controls, non-characters and lone surrogates', () => {
    expect(normaliseText('a\r\nb\rc\u0000\u0007\u000b\u000c\u001f\u007f\u0085\uFFFE\uFFFF\uD800x\uDC00\tz\n')).toBe('a\nb\ncx\tz\n');
    expect(normaliseText('emoji 😀 stays')).toBe('emoji 😀 stays');
  });
  it('makes one-line and cell texts', () => {
    expect(oneLine('  a \n\t b\u00a0 c  ')).toBe('a b c');
    expect([cellText(3.5), cellText(Number.NaN), cellText(true), cellText(false), cellText(null), cellText('x\r\ny')]).toEqual([
      '3.5', '', 'TRUE', 'FALSE', '', 'x\ny',
    ]);
  });
  it('counts and cuts code points without splitting a pair', () => {
    expect(cpLength('a😀b')).toBe(3);
    expect(cpCut('😀😀😀', 2)).toBe('😀😀');
  });
});

describe('stamp', () => {
  it('builds the three lines, leaving out empty parts', () => {
    const { context: ctx } = normaliseContext(context({ domainName: '  ' }), MADE_AT);
    expect(shortStampLine(ctx.stamp)).toBe('Asha Rao • 05-01-2026');
    expect(fullStampLine(ctx.stamp)).toBe('Meridian Pharma Ltd • Asha Rao • 05-01-2026');
    expect(footerStampLine(ctx.stamp)).toBe('Meridian Pharma Ltd • Asha Rao • 05-01-2026 • AI-assisted draft — review before use');
  });

  it.each([
    ['31-12-2025', '31-12-2025'],
    ['29-02-2024', '29-02-2024'],
    ['29-02-2025', '05-01-2026'],
    ['2026-01-05', '05-01-2026'],
    ['', '05-01-2026'],
  ])('date %j becomes %j', (given, expected) => {
    expect(normaliseContext(context({ dateIst: given }), MADE_AT).context.stamp.dateIst).toBe(expected);
  });

  it('uses India time for today: 20:00 UTC is already the next day', () => {
    expect(dateIstOf(new Date(Date.UTC(2026, 0, 5, 18, 30)))).toBe('06-01-2026');
    expect(dateIstOf(new Date(Date.UTC(2026, 0, 5, 18, 29)))).toBe('05-01-2026');
  });

  it('cuts names to 80 code points on one line and defaults the app name', () => {
    const { context: ctx } = normaliseContext(context({ companyName: 'X'.repeat(100) + '\n', appName: ' ' }), MADE_AT);
    expect(ctx.stamp.companyName).toBe('X'.repeat(80));
    expect(ctx.stamp.appName).toBe('Corvane');
  });

  it.each([
    [' times new roman ', 'Times New Roman'],
    ['COURIER NEW', 'Courier New'],
    ['Comic Sans MS', 'Calibri'],
    [undefined, 'Calibri'],
  ])('font %j is %j', (given, expected) => expect(exportFont(given)).toBe(expected));
});

describe('logo', () => {
  it('accepts a real PNG and reads its size', () => {
    expect(checkLogo(makePng(40, 20))).toEqual({ width: 40, height: 20 });
  });

  it.each([
    ['a 3 MB file', () => { const b = new Uint8Array(3 * 1024 * 1024); b.set(makePng(4, 4)); return b; }],
    ['a JPEG', () => new Uint8Array([0xff, 0xd8, 0xff, ...new Array(60).fill(0)])],
    ['a PNG wider than 10 000 pixels', () => { const b = makePng(4, 4); new DataView(b.buffer).setUint32(16, 10_001); return b; }],
    ['a PNG whose first chunk is not IHDR', () => { const b = makePng(4, 4); b.set([0x74, 0x45, 0x58, 0x74], 12); return b; }],
    ['a 32-byte file', () => makePng(4, 4).slice(0, 32)],
  ])('leaves out %s with the warning', (_name, make) => {
    const { context: ctx, warnings } = normaliseContext(context({ logoPng: make() }), MADE_AT);
    expect(ctx.logo).toBeNull();
    expect(warnings).toEqual([LOGO_WARNING]);
  });
});

describe('file names', () => {
  it.each([
    ['Q3: Results/Plan "final"', 'docx', 'Q3 - Results-Plan \'final\' 05-01-2026.docx'],
    ['CON.draft', 'docx', 'CON_.draft 05-01-2026.docx'],
    ['CON', 'docx', 'CON 05-01-2026.docx'],
    ['lpt1.notes', 'pdf', 'lpt1_.notes 05-01-2026.pdf'],
    ['a<b>c*d?e|f\\g', 'xlsx', 'abcde-f-g 05-01-2026.xlsx'],
    ['Report...  ', 'pdf', 'Report 05-01-2026.pdf'],
    ['***', 'docx', 'Corvane export 05-01-2026.docx'],
    ['Tab\there\u0001', 'eml', 'Tab here 05-01-2026.eml'],
  ])('%j → %j', (title, ext, expected) => {
    expect(exportFileName(title, '05-01-2026', ext)).toBe(expected);
  });

  it('keeps whole names within 120 code points without trailing dots or spaces', () => {
    const name = exportFileName('日😀'.repeat(100), '05-01-2026', 'pptx');
    expect(cpLength(name)).toBe(120);
    expect(name.endsWith(' 05-01-2026.pptx')).toBe(true);
    const dotted = exportFileName('a'.repeat(103) + '. . . more', '05-01-2026', 'docx');
    expect(dotted).toBe('a'.repeat(103) + ' 05-01-2026.docx');
  });
});
