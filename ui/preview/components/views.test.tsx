// @vitest-environment jsdom
import { render, type ComponentChild } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { PreviewSheet } from '../../documents/export/workbook';
import { PictureView } from './PictureView';
import { SheetsView } from './SheetsView';
import { SlidesView } from './SlidesView';
import { TextView } from './TextView';
import { ViewBody, type DocumentViews } from './ViewBody';

let container: HTMLElement;
beforeEach(() => {
  container = document.createElement('div');
  document.body.append(container);
});
afterEach(() => {
  act(() => render(null, container));
  container.remove();
});

function mount(node: ComponentChild) {
  act(() => render(node, container));
  return container;
}
const click = (name: string) => {
  const target = [...container.querySelectorAll('button')].find((b) => b.textContent === name);
  if (!target) throw new Error(`no button ${name}`);
  act(() => target.click());
};
const status = () => container.querySelector('.pager__status')?.textContent ?? null;

describe('sheets', () => {
  const rows = (count: number) => Array.from({ length: count }, (_, i) => [{ value: `r${i + 1}` }]);
  const sheet = (fields: Partial<PreviewSheet> = {}): PreviewSheet => ({ name: 'Data', columns: [{ width: 20 }], rows: rows(250), frozenRows: 2, totalRows: 250, ...fields });

  it('pages 100 rows at a time with the rows status', () => {
    mount(<SheetsView sheets={[sheet()]} />);
    expect(status()).toBe('Rows 1–100 of 250');
    expect(container.querySelector('nav')!.getAttribute('aria-label')).toBe('Rows');
    click('Next rows');
    click('Next rows');
    expect(status()).toBe('Rows 201–250 of 250');
    expect(container.querySelectorAll('tbody tr')).toHaveLength(50);
    expect(container.querySelector('tbody th')!.textContent).toBe('201');
  });

  it('says how many rows the file has when more were there than were read', () => {
    mount(<SheetsView sheets={[sheet({ rows: rows(1_000), totalRows: 1_50_000 })]} />);
    expect(status()).toBe('Rows 1–100 of 1,000 (the file has 1,50,000)');
  });

  it('heads columns with letters, marks frozen rows and shows formulas with their tooltip', () => {
    const cells: PreviewSheet['rows'][number] = Array.from({ length: 28 }, (_, c) => ({ value: `c${c}` }));
    cells[27] = { value: '', formula: '=SUM(A1:A2)' };
    mount(<SheetsView sheets={[sheet({ rows: [cells, cells, cells], totalRows: 3 })]} />);
    const headers = [...container.querySelectorAll('thead th')].map((th) => th.textContent);
    expect(headers.slice(1, 3)).toEqual(['A', 'B']);
    expect(headers.at(-1)).toBe('AB');
    const frozen = [...container.querySelectorAll('tbody tr')].map((tr) => tr.hasAttribute('data-frozen'));
    expect(frozen).toEqual([true, true, false]);
    const formula = container.querySelector<HTMLElement>('.sheet-view__formula')!;
    expect(formula.textContent).toBe('=SUM(A1:A2)');
    expect(formula.title).toBe('Formula (calculated when the file is opened in Excel)');
    expect(container.querySelector<HTMLElement>('col:nth-child(2)')!.style.width).toBe('11rem');
  });

  it('shows tabs for more than one sheet, each starting at its first rows', () => {
    mount(<SheetsView sheets={[sheet(), sheet({ name: 'Empty', rows: [], totalRows: 0 })]} />);
    const tabs = [...container.querySelectorAll('[role="tab"]')].map((t) => t.textContent);
    expect(tabs).toEqual(['Data', 'Empty']);
    act(() => (container.querySelectorAll<HTMLElement>('[role="tab"]')[1]!).click());
    expect(container.textContent).toContain('This sheet is empty.');
  });

  it('says when a workbook has no sheets', () => {
    mount(<SheetsView sheets={[]} />);
    expect(container.textContent).toBe('This workbook has no sheets.');
  });
});

describe('text', () => {
  it('shows 45,000 characters without line breaks as 3 pages', () => {
    mount(<TextView text={'x'.repeat(45_000)} />);
    expect(status()).toBe('Page 1 of 3');
    expect(container.querySelector('pre')!.textContent).toHaveLength(20_000);
    click('Next page');
    click('Next page');
    expect(status()).toBe('Page 3 of 3');
    expect(container.querySelector('pre')!.textContent).toHaveLength(5_000);
    expect([...container.querySelectorAll('button')].find((b) => b.textContent === 'Next page')!.disabled).toBe(true);
  });

  it('says when a file has no text', () => {
    mount(<TextView text={' \n '} />);
    expect(container.textContent).toBe('This file has no text.');
  });
});

describe('slides', () => {
  it('lists slides with their notes and the footer', () => {
    mount(<SlidesView slides={[{ number: 1, kind: 'content', title: 'Plan', bullets: ['One', 'Two'], notes: 'Say hello' }]} footer="Acme • Quality" />);
    expect(container.textContent).toContain('Slide 1');
    expect(container.textContent).toContain('Notes: Say hello');
    expect(container.textContent).toContain('Footer on every slide: Acme • Quality');
    expect([...container.querySelectorAll('ul li')].map((li) => li.textContent)).toEqual(['One', 'Two']);
  });

  it('says when there are no slides', () => {
    mount(<SlidesView slides={[]} footer="" />);
    expect(container.textContent).toBe('This presentation has no slides.');
  });
});

describe('pictures', () => {
  let made: string[];
  let revoked: string[];
  beforeEach(() => {
    made = [];
    revoked = [];
    URL.createObjectURL = vi.fn(() => {
      made.push(`blob:corvane/${made.length}`);
      return made.at(-1)!;
    });
    URL.revokeObjectURL = vi.fn((url: string) => void revoked.push(url));
  });

  const images = [
    { label: 'SVG', mimeType: 'image/svg+xml', bytes: new Uint8Array([60]) },
    { label: 'PNG', mimeType: 'image/png', bytes: new Uint8Array([137]) },
  ];

  it('shows each format from an object address, revoked when it is replaced or closed', () => {
    mount(<PictureView alt="Stock" images={images} />);
    expect(container.querySelector('[role="tablist"]')!.getAttribute('aria-label')).toBe('Picture format');
    expect(container.querySelector('img')!.getAttribute('src')).toBe('blob:corvane/0');
    act(() => (container.querySelectorAll<HTMLElement>('[role="tab"]')[1]!).click());
    expect(container.querySelector('img')!.getAttribute('src')).toBe('blob:corvane/1');
    expect(revoked).toEqual(['blob:corvane/0']);
    act(() => render(null, container));
    expect(revoked).toEqual(['blob:corvane/0', 'blob:corvane/1']);
  });

  it('says when the picture cannot be shown', () => {
    mount(<PictureView alt="Scan" images={[images[1]!]} />);
    expect(container.querySelector('[role="tablist"]')).toBeNull();
    act(() => void container.querySelector('img')!.dispatchEvent(new Event('error')));
    expect(container.textContent).toBe('The picture cannot be shown here. You can still download the file.');
  });
});

describe('Word and PDF views', () => {
  const views: DocumentViews = {
    WordView: ({ copyAllowed }) => <p>word {String(copyAllowed)}</p>,
    PdfView: ({ document }) => <p>pdf {'bytes' in document ? 'bytes' : 'source'}</p>,
  };

  it.each([
    [{ kind: 'docx', bytes: new Uint8Array(1) }, 'word false'],
    [{ kind: 'pdf', bytes: new Uint8Array(1) }, 'pdf bytes'],
    [{ kind: 'pdf-large', source: { size: 1, read: async () => new Uint8Array(1) } }, 'pdf source'],
  ] as const)('shows %j through its renderer once loaded', async (content, text) => {
    mount(<ViewBody content={content} copyAllowed={false} loadViews={async () => views} />);
    expect(container.textContent).toContain('Preparing the preview');
    await act(async () => await new Promise((r) => setTimeout(r, 0)));
    expect(container.textContent).toBe(text);
  });

  it('says the preview could not be made when the renderers cannot be loaded', async () => {
    mount(<ViewBody content={{ kind: 'docx', bytes: new Uint8Array(1) }} copyAllowed loadViews={async () => Promise.reject(new Error('x'))} />);
    await act(async () => await new Promise((r) => setTimeout(r, 0)));
    expect(container.textContent).toBe('The preview could not be made. Please close it and try again.');
  });
});
