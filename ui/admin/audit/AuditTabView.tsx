// One tab of Activity & Audit: its filters, the rows shown a page at a time
// with their exact total, "Load more", "Open" for uploads, and the exports.

import { useEffect, useRef, useState } from 'preact/hooks';

import { Banner, Button, ProgressBar } from '../../design';
import { adminErrorMessage } from '../forms/errors';
import { formatCount } from '../forms/rules';
import { firstPage, nextPage, totalUpTo } from './browse';
import { NOT_RECORDED_MESSAGE } from '../forms/recorded_export';
import { exportTab, type AuditExportDependencies } from './export';
import { EXPORT_FORMATS, type ExportFormat } from './export_formats';
import { appliedFilter, EMPTY_FILTERS, filterErrors, type AuditFilter, type AuditFilterForm, type FilterErrors } from './filters';
import { FilterForm } from './FilterForm';
import { SCREEN_PAGE_ROWS, type AuditReads, type Ceiling, type Person, type UploadToOpen } from './reads';
import type { AuditTab, Row, RowContext } from './tabs';

export const EMPTY_TEXT = 'No records match these filters.';
export const COUNTING_TEXT = 'Counting…';
const REVEAL_FAILED = 'The folder could not be opened. The file is saved in the folder you chose.';

export interface AuditServices {
  reads: AuditReads;
  exports: AuditExportDependencies;
  openPreview(upload: UploadToOpen & { uploadId: string }): void;
  showInFolder(path: string): Promise<unknown>;
}

export interface AuditTabViewProps {
  tab: AuditTab;
  people: readonly Person[];
  pcs: ReadonlyMap<string, string>;
  exportedBy: string;
  services: AuditServices;
}

interface Shown {
  rows: Row[];
  results: Map<string, Row>;
  ceiling: Ceiling;
  total: number | null;
  loadingMore: boolean;
  /** The last page read was full, so there may be more under the ceiling. */
  full: boolean;
}

type ExportState =
  | { kind: 'idle' }
  | { kind: 'working'; format: ExportFormat; step: 'reading' | 'building' | 'saving'; read: number; total: number }
  | { kind: 'saved'; fileName: string; path: string; recorded: boolean; revealError: string | null }
  | { kind: 'failed'; message: string };

function exportProgressLabel(state: { step: 'reading' | 'building' | 'saving'; read: number; total: number }): string {
  if (state.step === 'building') return 'Making the file…';
  if (state.step === 'saving') return 'Saving the file…';
  return state.total > 0 ? `Reading records: ${formatCount(state.read)} of ${formatCount(state.total)}` : 'Preparing the export…';
}

export function AuditTabView({ tab, people, pcs, exportedBy, services }: AuditTabViewProps) {
  const [form, setForm] = useState<AuditFilterForm>(EMPTY_FILTERS);
  const [errors, setErrors] = useState<FilterErrors | null>(null);
  const [filter, setFilter] = useState<AuditFilter>(appliedFilter(EMPTY_FILTERS));
  const [shown, setShown] = useState<Shown | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [exporting, setExporting] = useState<ExportState>({ kind: 'idle' });
  const [opening, setOpening] = useState<string | null>(null);
  const generation = useRef(0);

  const userName = (id: unknown) => {
    if (typeof id !== 'string' || id === '') return '—';
    return people.find((person) => person.id === id)?.username ?? id;
  };
  const pcName = (id: unknown) => (typeof id === 'string' && id !== '' ? (pcs.get(id) ?? id) : '—');

  const withResults = async (rows: Row[]) =>
    tab.withResults ? services.reads.results(rows.map((r) => r.id).filter((id): id is string => typeof id === 'string')) : new Map<string, Row>();

  const load = async (applied: AuditFilter) => {
    const mine = ++generation.current;
    setShown(null);
    setFailure(null);
    try {
      const page = await firstPage(services.reads, tab, applied);
      const results = await withResults(page.rows);
      if (mine !== generation.current) return;
      setShown({ rows: page.rows, results, ceiling: page.ceiling, total: null, loadingMore: false, full: page.rows.length >= SCREEN_PAGE_ROWS });
      const total = await totalUpTo(services.reads, tab, applied, page.ceiling);
      if (mine !== generation.current) return;
      setShown((s) => (s ? { ...s, total } : s));
    } catch (error) {
      if (mine === generation.current) setFailure(adminErrorMessage(error));
    }
  };

  useEffect(() => {
    void load(filter);
    return () => {
      generation.current += 1;
    };
  }, []);

  const apply = () => {
    const problems = filterErrors(form);
    setErrors(problems);
    if (problems) return;
    const applied = appliedFilter(form);
    setFilter(applied);
    void load(applied);
  };

  const clear = () => {
    setForm(EMPTY_FILTERS);
    setErrors(null);
    const applied = appliedFilter(EMPTY_FILTERS);
    setFilter(applied);
    void load(applied);
  };

  const loadMore = async () => {
    if (!shown || shown.loadingMore) return;
    const mine = generation.current;
    setShown({ ...shown, loadingMore: true });
    try {
      const more = await nextPage(services.reads, tab, filter, shown.ceiling, shown.rows.length);
      const results = await withResults(more);
      if (mine !== generation.current) return;
      setShown((s) =>
        s ? { ...s, rows: [...s.rows, ...more], results: new Map([...s.results, ...results]), loadingMore: false, full: more.length >= SCREEN_PAGE_ROWS } : s,
      );
    } catch (error) {
      if (mine !== generation.current) return;
      setShown((s) => (s ? { ...s, loadingMore: false } : s));
      setFailure(adminErrorMessage(error));
    }
  };

  const open = async (row: Row) => {
    if (typeof row.id !== 'string' || opening) return;
    setOpening(row.id);
    setFailure(null);
    try {
      const upload = await services.reads.openUpload(row.id);
      services.openPreview({ ...upload, uploadId: row.id });
    } catch (error) {
      setFailure(adminErrorMessage(error));
    } finally {
      setOpening(null);
    }
  };

  const runExport = async (format: ExportFormat) => {
    if (exporting.kind === 'working') return;
    setExporting({ kind: 'working', format, step: 'reading', read: 0, total: 0 });
    try {
      const outcome = await exportTab(services.exports, {
        tab,
        filter,
        format,
        names: { userName, pcName },
        exportedBy,
        onProgress: (read, total) => setExporting({ kind: 'working', format, step: 'reading', read, total }),
        onStep: (step) => setExporting((s) => (s.kind === 'working' ? { ...s, step } : s)),
      });
      setExporting(
        outcome.kind === 'cancelled'
          ? { kind: 'idle' }
          : { kind: 'saved', fileName: outcome.fileName, path: outcome.path, recorded: outcome.recorded, revealError: null },
      );
    } catch (error) {
      setExporting({ kind: 'failed', message: adminErrorMessage(error) });
    }
  };

  const reveal = async () => {
    if (exporting.kind !== 'saved') return;
    try {
      await services.showInFolder(exporting.path);
    } catch {
      setExporting({ ...exporting, revealError: REVEAL_FAILED });
    }
  };

  const context: RowContext = {
    userName,
    pcName,
    result: (id) => (typeof id === 'string' ? (shown?.results.get(id) ?? null) : null),
  };
  const more = shown !== null && shown.full && shown.total !== null && shown.rows.length < shown.total;

  return (
    <div class="audit-tab stack" data-audit-tab={tab.key}>
      <FilterForm tab={tab} form={form} errors={errors} people={people} onChange={setForm} onApply={apply} onClear={clear} />
      <div class="audit-export" role="group" aria-label="Export these records">
        {(Object.keys(EXPORT_FORMATS) as ExportFormat[]).map((format) => (
          <Button
            key={format}
            data-audit-export={format}
            busy={exporting.kind === 'working' && exporting.format === format}
            disabled={exporting.kind === 'working'}
            onClick={() => void runExport(format)}
          >
            {EXPORT_FORMATS[format].label}
          </Button>
        ))}
      </div>
      {exporting.kind === 'working' && (
        <ProgressBar label={exportProgressLabel(exporting)} value={exporting.total > 0 ? (exporting.read / exporting.total) * 100 : undefined} />
      )}
      {exporting.kind === 'saved' && (
        <Banner kind={exporting.recorded ? 'success' : 'warning'} onDismiss={() => setExporting({ kind: 'idle' })}>
          <p data-audit-export-result>
            {`Saved “${exporting.fileName}”. `}
            <Button kind="ghost" onClick={() => void reveal()}>
              Show in Finder
            </Button>
          </p>
          {!exporting.recorded && <p>{NOT_RECORDED_MESSAGE}</p>}
          {exporting.revealError && <p>{exporting.revealError}</p>}
        </Banner>
      )}
      {exporting.kind === 'failed' && (
        <Banner kind="error" onDismiss={() => setExporting({ kind: 'idle' })}>
          <p data-audit-export-error>{exporting.message}</p>
        </Banner>
      )}
      {failure && (
        <Banner kind="error">
          <p class="audit-failure">{failure}</p>
        </Banner>
      )}
      {shown === null ? (
        !failure && <ProgressBar label="Loading…" />
      ) : (
        <>
          <p class="audit-total" data-audit-total aria-live="polite">
            {shown.total === null ? COUNTING_TEXT : `${formatCount(shown.total)} records`}
          </p>
          {shown.rows.length === 0 ? (
            <p class="muted audit-empty">{EMPTY_TEXT}</p>
          ) : (
            <div class="table-wrap" role="region" aria-label={`${tab.label} records`} tabIndex={0}>
              <table class="table audit-table">
                <thead>
                  <tr>
                    {tab.columns.map((column) => (
                      <th key={column.header} scope="col" class={column.numeric ? 'num' : undefined}>
                        {column.header}
                      </th>
                    ))}
                    {tab.key === 'uploads' && <th scope="col">Preview</th>}
                  </tr>
                </thead>
                <tbody>
                  {shown.rows.map((row, index) => (
                    <tr key={typeof row.id === 'string' ? row.id : index} data-audit-row={typeof row.id === 'string' ? row.id : ''}>
                      {tab.columns.map((column) => (
                        <td key={column.header} class={column.numeric ? 'num' : undefined}>
                          {column.cell(row, context)}
                        </td>
                      ))}
                      {tab.key === 'uploads' && (
                        <td>
                          <Button kind="ghost" busy={opening === row.id} disabled={opening !== null} onClick={() => void open(row)}>
                            Open
                          </Button>
                        </td>
                      )}
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
          )}
          {more && (
            <Button busy={shown.loadingMore} onClick={() => void loadMore()}>
              Load more
            </Button>
          )}
        </>
      )}
    </div>
  );
}
