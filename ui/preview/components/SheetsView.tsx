// Sheets as grids: tabs when there is more than one, 100 rows a page, column
// letters, frozen rows marked and formulas shown as written.
import { useEffect, useState } from 'preact/hooks';

import { Tabs } from '../../design';
import type { PreviewSheet } from '../../documents/export/workbook';
import { columnName, columnWidthRem, rowPage, SHEET_PAGE_ROWS } from '../layout';
import { EMPTY_SHEET_TEXT, FORMULA_TOOLTIP, NO_SHEETS_TEXT, ROWS_LABEL, rowsStatus, SHEETS_LABEL } from '../texts';
import { PreviewPager } from './PreviewPager';

function SheetGrid({ sheet }: { sheet: PreviewSheet }) {
  const [page, setPage] = useState(1);
  useEffect(() => setPage(1), [sheet]);
  const columnCount = sheet.rows.reduce((most, row) => Math.max(most, row.length), sheet.columns.length);
  if (sheet.rows.length === 0 || columnCount === 0) return <p class="preview-empty">{EMPTY_SHEET_TEXT}</p>;
  const { first, last, pageCount } = rowPage(page, sheet.rows.length);
  const columns = Array.from({ length: columnCount }, (_, c) => c);
  return (
    <div class="sheet-view">
      <PreviewPager
        label={ROWS_LABEL}
        status={rowsStatus(first, last, sheet.rows.length, sheet.totalRows)}
        page={Math.ceil(first / SHEET_PAGE_ROWS)}
        pageCount={pageCount}
        onPage={setPage}
      />
      {/* The grid scrolls inside its box: the box takes the focus so the keyboard can scroll it. */}
      <div class="sheet-view__scroll" role="region" aria-label={sheet.name} tabIndex={0}>
        <table class="sheet-view__grid">
          <colgroup>
            <col class="sheet-view__row-head-col" />
            {columns.map((c) => (
              <col key={c} style={{ width: `${columnWidthRem(sheet.columns[c]?.width)}rem` }} />
            ))}
          </colgroup>
          <thead>
            <tr>
              <th scope="col" class="sheet-view__corner" />
              {columns.map((c) => (
                <th key={c} scope="col">
                  {columnName(c)}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {sheet.rows.slice(first - 1, last).map((row, i) => {
              const number = first + i;
              const frozen = number <= sheet.frozenRows;
              return (
                <tr key={number} class={frozen ? 'sheet-view__row--frozen' : undefined} data-frozen={frozen || undefined}>
                  <th scope="row">{number}</th>
                  {columns.map((c) => {
                    const cell = row[c];
                    if (cell?.formula !== undefined) {
                      return (
                        <td key={c} class="sheet-view__formula" title={FORMULA_TOOLTIP}>
                          {cell.formula}
                        </td>
                      );
                    }
                    return <td key={c}>{cell?.value ?? ''}</td>;
                  })}
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
    </div>
  );
}

export function SheetsView({ sheets }: { sheets: PreviewSheet[] }) {
  const [selected, setSelected] = useState('0');
  if (sheets.length === 0) return <p class="preview-empty">{NO_SHEETS_TEXT}</p>;
  const index = Math.min(Number(selected), sheets.length - 1);
  const grid = <SheetGrid key={index} sheet={sheets[index]!} />;
  if (sheets.length === 1) return grid;
  return (
    <Tabs label={SHEETS_LABEL} tabs={sheets.map((s, i) => ({ key: String(i), label: s.name }))} selected={String(index)} onSelect={setSelected}>
      {grid}
    </Tabs>
  );
}
