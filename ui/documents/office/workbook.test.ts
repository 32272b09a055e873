import { describe, expect, it } from 'vitest';
import ExcelJS from 'exceljs';
import { strFromU8, strToU8, unzipSync, zipSync } from 'fflate';
import { memoryReader } from '../byte_reader';
import { reduceWorkbook } from './workbook_reduce';
import { readWorkbookForView, rowsWarning, columnsWarning } from './workbook_view';
import { cellOfValue, formatCellDate } from './cell_value';
import { cutWorksheet } from './worksheet_cut';
import { cutSharedStrings } from './shared_strings_cut';
import { PartError } from './part_error';

async function workbookBytes(fill: (wb: ExcelJS.Workbook) => void): Promise<Uint8Array> {
  const wb = new ExcelJS.Workbook();
  fill(wb);
  return new Uint8Array(await wb.xlsx.writeBuffer());
}

async function* chunksOf(text: string, size = 1000): AsyncGenerator<Uint8Array> {
  const bytes = strToU8(text, true);
  for (let at = 0; at < bytes.length; at += size) yield bytes.subarray(at, at + size);
}

function textOfPart(pkg: Uint8Array, name: string): string {
  return strFromU8(unzipSync(pkg)[name]!);
}

describe('reading a workbook for a view', () => {
  it('keeps 1 000 of 5 000 rows and closes the sheet with an empty row 5 000', async () => {
    const bytes = await workbookBytes((wb) => {
      const ws = wb.addWorksheet('Batches');
      for (let r = 1; r <= 5_000; r++) ws.addRow([`lot ${r}`, r]);
    });
    const reduced = (await reduceWorkbook(memoryReader(bytes), 1_000))!;
    expect(reduced.rowsCut).toBe(true);
    const sheetXml = textOfPart(reduced.bytes, 'xl/worksheets/sheet1.xml');
    expect(sheetXml).toMatch(/<row r="1000"[^]*<\/row><row r="5000"\/><\/sheetData><\/worksheet>$/);
    expect(sheetXml).not.toContain('<row r="1001"');

    const view = (await readWorkbookForView(bytes))!;
    expect(view.warnings).toEqual([rowsWarning]);
    const [sheet] = view.sheets;
    expect(sheet!.totalRows).toBe(5_000);
    expect(sheet!.rows).toHaveLength(1_000);
    expect(sheet!.rows[999]).toEqual([{ value: 'lot 1000' }, { value: 1000 }]);
  });

  it('reads values, formulas, merges, dates, hidden sheets and frozen rows', async () => {
    const bytes = await workbookBytes((wb) => {
      const ws = wb.addWorksheet('Data', { views: [{ state: 'frozen', ySplit: 1 }] });
      ws.getCell('A1').value = 1;
      ws.getCell('A2').value = 2;
      ws.getCell('A3').value = { formula: 'SUM(A1:A2)', result: 3 };
      ws.getCell('B1').value = { richText: [{ text: 'Assay ' }, { text: 'OK', font: { bold: true } }] };
      ws.getCell('B2').value = new Date(Date.UTC(2024, 2, 5, 14, 7));
      ws.getCell('B3').value = new Date(Date.UTC(2024, 11, 31));
      ws.getCell('C1').value = { text: 'SOP', hyperlink: 'https://example.com/sop' };
      ws.getCell('C2').value = true;
      ws.mergeCells('D1:E1');
      ws.getCell('D1').value = 'merged';
      ws.getCell('F1').value = 'end';
      ws.getColumn(1).width = 22;
      const hidden = wb.addWorksheet('Old');
      hidden.state = 'hidden';
      hidden.getCell('A1').value = 'x';
    });
    const view = (await readWorkbookForView(memoryReader(bytes)))!;
    expect(view.warnings).toEqual([]);
    const [data, old] = view.sheets;
    expect(data!.frozenRows).toBe(1);
    expect(data!.columns[0]).toEqual({ header: '', width: 22 });
    expect(data!.columns[1]).toEqual({ header: '', width: 10 });
    expect(data!.rows[0]).toEqual([{ value: 1 }, { value: 'Assay OK' }, { value: 'SOP' }, { value: 'merged' }, { value: null }, { value: 'end' }]);
    expect(data!.rows[1]).toEqual([{ value: 2 }, { value: '05-03-2024 14:07' }, { value: true }]);
    expect(data!.rows[2]).toEqual([{ value: null, formula: '=SUM(A1:A2)' }, { value: '31-12-2024' }]);
    expect(old!.name).toBe('Old (hidden)');
  });

  it('warns about rows with more than 200 cells', async () => {
    const bytes = await workbookBytes((wb) => {
      wb.addWorksheet('Wide').addRow(Array.from({ length: 210 }, (_, i) => i));
    });
    const view = (await readWorkbookForView(bytes))!;
    expect(view.warnings).toEqual([columnsWarning]);
    expect(view.sheets[0]!.rows[0]).toHaveLength(200);
  });

  it('gives up on a sheet whose rows start only after 5 MiB of XML', async () => {
    const bytes = await workbookBytes((wb) => {
      wb.addWorksheet('S').getCell('A1').value = 1;
    });
    const files = unzipSync(bytes);
    const sheet = strFromU8(files['xl/worksheets/sheet1.xml']!);
    const padding = `<!--${'p'.repeat(5 * 1_048_576)}-->`;
    files['xl/worksheets/sheet1.xml'] = strToU8(sheet.replace('<sheetData', `${padding}<sheetData`));
    const padded = zipSync(files);
    expect(await reduceWorkbook(memoryReader(padded), 1_000)).toBeNull();
    expect(await readWorkbookForView(padded)).toBeNull();
  });

  it('cuts the shared strings to the strings kept rows use', async () => {
    const bytes = await workbookBytes((wb) => {
      const ws = wb.addWorksheet('S');
      for (let r = 1; r <= 30; r++) ws.addRow([`text ${r}`]);
    });
    const reduced = (await reduceWorkbook(memoryReader(bytes), 10))!;
    const strings = textOfPart(reduced.bytes, 'xl/sharedStrings.xml');
    // Within its byte limit the part stays whole.
    expect(strings).toContain('text 30');
    const cut = strFromU8((await cutSharedStrings(chunksOf(strFromU8(unzipSync(bytes)['xl/sharedStrings.xml']!), 7), 10, 800))!);
    expect(cut).toMatch(/<t>text 10<\/t><\/si><\/sst>$/);
    expect(cut).not.toContain('text 11');
    // The tenth string ends too late to leave room for the closing tags.
    expect(await cutSharedStrings(chunksOf(strFromU8(unzipSync(bytes)['xl/sharedStrings.xml']!), 7), 10, 600)).toBeNull();
  });
});

describe('cutting a worksheet', () => {
  const sheet = (rows: string, dimension = 'A1:B9') =>
    `<?xml version="1.0"?><x:worksheet xmlns:x="urn:s"><x:dimension ref="${dimension}"/><x:sheetData>${rows}</x:sheetData><x:pageMargins/></x:worksheet>`;
  const row = (r: number | null, cells = '') => `<x:row${r === null ? '' : ` r="${r}"`}>${cells}</x:row>`;

  it('numbers rows without r after the previous row and keeps the prefix', async () => {
    const xml = sheet(row(1) + '<!-- note <x:row r="99"> -->' + row(null) + row(null) + row(4), 'A1:B9');
    const cut = (await cutWorksheet(chunksOf(xml, 7), 2, 100_000))!;
    expect(strFromU8(cut.bytes)).toBe(
      '<?xml version="1.0"?><x:worksheet xmlns:x="urn:s"><x:dimension ref="A1:B9"/><x:sheetData><x:row r="1"></x:row><!-- note <x:row r="99"> --><x:row></x:row><x:row r="9"/></x:sheetData></x:worksheet>',
    );
    expect(cut.rowCut).toBe(true);
  });

  it('notes the highest shared string of kept rows', async () => {
    const cells = '<x:c r="A1" t="s"><x:v>7</x:v></x:c><x:c r="B1"><x:v>99</x:v></x:c><x:c r="C1" t="s"><x:v>3</x:v></x:c>';
    const cut = (await cutWorksheet(chunksOf(sheet(row(1, cells) + row(2, '<x:c t="s"><x:v>50</x:v></x:c>')), 5), 1, 100_000))!;
    expect(cut.maxSharedIndex).toBe(7);
  });

  it('cuts at the byte limit and drops what follows the rows of a large sheet', async () => {
    const many = Array.from({ length: 200 }, (_, i) => row(i + 1, '<x:c><x:v>1</x:v></x:c>')).join('');
    const byLimit = (await cutWorksheet(chunksOf(sheet(many, 'A1:A200'), 64), 5_000, 2_000))!;
    expect(byLimit.rowCut).toBe(true);
    expect(byLimit.bytes.length).toBeLessThanOrEqual(2_000);
    expect(strFromU8(byLimit.bytes)).toMatch(/<\/x:row><x:row r="200"\/><\/x:sheetData><\/x:worksheet>$/);

    const tailHeavy = sheet(row(1)).replace('<x:pageMargins/>', `<x:extLst>${'e'.repeat(5_000)}</x:extLst>`);
    const cut = (await cutWorksheet(chunksOf(tailHeavy), 5_000, 3_000))!;
    expect(cut.rowCut).toBe(false);
    expect(strFromU8(cut.bytes)).toMatch(/<\/x:row><\/x:sheetData><\/x:worksheet>$/);
  });

  it.each([
    ['no worksheet root', '<foo><sheetData></sheetData></foo>'],
    ['rows never complete', sheet(row(1)).slice(0, -60)],
    ['no sheetData at all', '<worksheet></worksheet>'],
  ])('refuses a sheet with %s', async (_, xml) => {
    await expect(cutWorksheet(chunksOf(xml), 10, 100_000)).rejects.toBeInstanceOf(PartError);
  });
});

describe('cell of a value', () => {
  it.each([
    [null, undefined, { value: null }],
    ['x', undefined, { value: 'x' }],
    [{ error: '#DIV/0!' }, undefined, { value: '#DIV/0!' }],
    [{ formula: 'A1', result: 2 }, 'A1', { value: null, formula: '=A1' }],
    [5, '=B2*2', { value: null, formula: '=B2*2' }],
    [{ some: 'object' }, undefined, { value: null }],
    [new Date(Date.UTC(1999, 0, 2, 0, 0, 30)), undefined, { value: '02-01-1999 00:00' }],
  ])('%j with formula %j', (value, formula, cell) => {
    expect(cellOfValue(value, formula)).toEqual(cell);
  });

  it('writes midnight dates without a time', () => {
    expect(formatCellDate(new Date(Date.UTC(2025, 6, 9)))).toBe('09-07-2025');
  });
});
