// The file description that an answer's `export` event carries, checked member
// by member. Anything that does not match is refused as a whole. The company
// server checks what a model wrote before it sends the event, and the
// interface checks what it receives, with this one module (it imports nothing,
// so Deno and the interface's bundler both load it).

/** The number of characters (code points) of a text. */
function cpLength(text: string): number {
  let n = 0;
  for (const _ of text) n++;
  return n;
}

export type ExportType = 'docx' | 'pdf' | 'xlsx' | 'pptx' | 'chart' | 'diagram' | 'email';
export const EXPORT_TYPES: readonly ExportType[] = ['docx', 'pdf', 'xlsx', 'pptx', 'chart', 'diagram', 'email'];

export interface DocSection {
  heading?: string;
  paragraphs?: string[];
  bullets?: string[];
  table?: { headers?: string[]; rows?: (string | number)[][] };
}
export type SheetCell = string | number | boolean | null;
export interface SheetDescription {
  name: string;
  columns?: { header: string; width?: number }[];
  rows: SheetCell[][];
  formulas?: { cell: string; formula: string }[];
}
export interface SlideDescription {
  title: string;
  bullets?: string[];
  notes?: string;
}
export type ChartKind = 'bar' | 'line' | 'pie';
export interface ChartDescription {
  kind: ChartKind;
  labels: string[];
  series: { name?: string; values: (number | null)[] }[];
}

export type FileDescription =
  | { type: 'docx' | 'pdf'; title: string; docx: { sections: DocSection[] } }
  | { type: 'xlsx'; title: string; xlsx: { sheets: SheetDescription[] } }
  | { type: 'pptx'; title: string; pptx: { slides: SlideDescription[] } }
  | { type: 'chart'; title: string; chart: ChartDescription }
  | { type: 'diagram'; title: string; diagram: { mermaid: string } }
  | { type: 'email'; title: string; email: { subject: string; body: string } };

export const MAX_DESCRIPTION_TEXT = 10_000_000;
const MAX_TEXT = 20_000;
const SHEET_NAME_FORBIDDEN = /[:\\/?*[\]]/;
const CELL_REF = /^[A-Z]{1,3}[1-9][0-9]*$/;

class Invalid extends Error {}

function fail(path: string, why: string): never {
  throw new Invalid(`${path}: ${why}`);
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function obj(v: unknown, path: string): Record<string, unknown> {
  if (!isObject(v)) fail(path, 'not an object');
  return v;
}

function text(v: unknown, path: string, min = 0, max = MAX_TEXT): string {
  if (typeof v !== 'string') fail(path, 'not a text');
  // Quick bound on UTF-16 units before the exact count in code points.
  if (v.length > max * 2) fail(path, 'too long');
  const n = cpLength(v);
  if (n < min || n > max) fail(path, `length ${n} outside ${min} to ${max}`);
  return v;
}

function list<T>(v: unknown, path: string, min: number, max: number, item: (x: unknown, p: string) => T): T[] {
  if (!Array.isArray(v)) fail(path, 'not a list');
  if (v.length < min || v.length > max) fail(path, `${v.length} entries, allowed ${min} to ${max}`);
  return v.map((x, i) => item(x, `${path}[${i}]`));
}

function optional<T>(o: Record<string, unknown>, key: string, read: (v: unknown, p: string) => T, path: string): T | undefined {
  return o[key] === undefined ? undefined : read(o[key], `${path}.${key}`);
}

function finiteNumber(v: unknown, path: string): number {
  if (typeof v !== 'number' || !Number.isFinite(v)) fail(path, 'not a finite number');
  return v;
}

const texts = (max: number) => (v: unknown, p: string) => list(v, p, 0, max, (x, q) => text(x, q));

function docSection(v: unknown, path: string): DocSection {
  const o = obj(v, path);
  const section: DocSection = {};
  const heading = optional(o, 'heading', (x, p) => text(x, p), path);
  if (heading !== undefined) section.heading = heading;
  const paragraphs = optional(o, 'paragraphs', texts(1000), path);
  if (paragraphs) section.paragraphs = paragraphs;
  const bullets = optional(o, 'bullets', texts(1000), path);
  if (bullets) section.bullets = bullets;
  const table = optional(
    o,
    'table',
    (x, p) => {
      const t = obj(x, p);
      const headers = optional(t, 'headers', texts(200), p);
      const rows = optional(
        t,
        'rows',
        (r, q) =>
          list(r, q, 0, 5000, (row, rp) =>
            list(row, rp, 0, 200, (cell, cp) => (typeof cell === 'number' ? finiteNumber(cell, cp) : text(cell, cp))),
          ),
        p,
      );
      return { ...(headers ? { headers } : {}), ...(rows ? { rows } : {}) };
    },
    path,
  );
  if (table) section.table = table;
  return section;
}

function sheet(v: unknown, path: string): SheetDescription {
  const o = obj(v, path);
  const name = text(o.name, `${path}.name`, 1, 31);
  if (SHEET_NAME_FORBIDDEN.test(name)) fail(`${path}.name`, 'holds a character that sheet names cannot hold');
  const result: SheetDescription = {
    name,
    rows: list(o.rows, `${path}.rows`, 0, 5000, (row, rp) =>
      list(row, rp, 0, 200, (cell, cp) => {
        if (cell === null || typeof cell === 'boolean') return cell;
        if (typeof cell === 'number') return finiteNumber(cell, cp);
        return text(cell, cp);
      }),
    ),
  };
  const columns = optional(
    o,
    'columns',
    (x, p) =>
      list(x, p, 0, 200, (c, cp) => {
        const col = obj(c, cp);
        const width = optional(col, 'width', finiteNumber, cp);
        if (width !== undefined && (width < 1 || width > 255)) fail(`${cp}.width`, 'outside 1 to 255');
        return { header: text(col.header, `${cp}.header`), ...(width !== undefined ? { width } : {}) };
      }),
    path,
  );
  if (columns) result.columns = columns;
  const formulas = optional(
    o,
    'formulas',
    (x, p) =>
      list(x, p, 0, 5000, (f, fp) => {
        const fo = obj(f, fp);
        const cell = text(fo.cell, `${fp}.cell`, 1, 20);
        if (!CELL_REF.test(cell)) fail(`${fp}.cell`, 'not a cell reference');
        const formula = text(fo.formula, `${fp}.formula`, 1);
        if (!formula.startsWith('=')) fail(`${fp}.formula`, 'does not start with =');
        return { cell, formula };
      }),
    path,
  );
  if (formulas) result.formulas = formulas;
  return result;
}

function slide(v: unknown, path: string): SlideDescription {
  const o = obj(v, path);
  const result: SlideDescription = { title: text(o.title, `${path}.title`) };
  const bullets = optional(o, 'bullets', texts(1000), path);
  if (bullets) result.bullets = bullets;
  const notes = optional(o, 'notes', (x, p) => text(x, p), path);
  if (notes !== undefined) result.notes = notes;
  return result;
}

function chart(v: unknown, path: string): ChartDescription {
  const o = obj(v, path);
  const kind = o.kind;
  if (kind !== 'bar' && kind !== 'line' && kind !== 'pie') fail(`${path}.kind`, 'not bar, line or pie');
  const labels = list(o.labels, `${path}.labels`, 1, 1000, (x, p) => text(x, p));
  const series = list(o.series, `${path}.series`, 1, 50, (s, sp) => {
    const so = obj(s, sp);
    const name = optional(so, 'name', (x, p) => text(x, p), sp);
    const values = list(so.values, `${sp}.values`, labels.length, labels.length, (x, p) =>
      x === null ? null : finiteNumber(x, p),
    );
    return { ...(name !== undefined ? { name } : {}), values };
  });
  return { kind, labels, series };
}

/** Checks a parsed value; throws with the first mismatch. */
export function readFileDescription(value: unknown): FileDescription {
  const o = obj(value, 'description');
  const type = o.type as ExportType;
  if (!EXPORT_TYPES.includes(type)) fail('type', 'unknown type');
  const title = text(o.title, 'title', 1, 200);
  switch (type) {
    case 'docx':
    case 'pdf': {
      const d = obj(o.docx, 'docx');
      return { type, title, docx: { sections: list(d.sections, 'docx.sections', 1, 200, docSection) } };
    }
    case 'xlsx': {
      const d = obj(o.xlsx, 'xlsx');
      return { type, title, xlsx: { sheets: list(d.sheets, 'xlsx.sheets', 1, 200, sheet) } };
    }
    case 'pptx': {
      const d = obj(o.pptx, 'pptx');
      return { type, title, pptx: { slides: list(d.slides, 'pptx.slides', 1, 200, slide) } };
    }
    case 'chart':
      return { type, title, chart: chart(o.chart, 'chart') };
    case 'diagram': {
      const d = obj(o.diagram, 'diagram');
      return { type, title, diagram: { mermaid: text(d.mermaid, 'diagram.mermaid', 1) } };
    }
    case 'email': {
      const d = obj(o.email, 'email');
      return { type, title, email: { subject: text(d.subject, 'email.subject', 1, 200), body: text(d.body, 'email.body') } };
    }
  }
}

/** Parses a description given as text (when not too long) or as a value. */
export function parseFileDescription(input: unknown): { ok: true; description: FileDescription } | { ok: false; error: string } {
  try {
    let value = input;
    if (typeof input === 'string') {
      if (input.length > MAX_DESCRIPTION_TEXT && cpLength(input) > MAX_DESCRIPTION_TEXT) return { ok: false, error: 'the description text is too long' };
      value = JSON.parse(input);
    }
    return { ok: true, description: readFileDescription(value) };
  } catch (error) {
    if (error instanceof Invalid || error instanceof SyntaxError) return { ok: false, error: error.message };
    return { ok: false, error: 'the description could not be read' };
  }
}
