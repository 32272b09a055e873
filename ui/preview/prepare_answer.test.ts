import { describe, expect, it, vi } from 'vitest';

import type { BuildResult } from '../documents/export/build';
import { builtFile } from '../documents/export/file_types';
import { prepareAnswerPreview } from './prepare_answer';
import { PREVIEW_FAILED_MESSAGE, type AnswerPreviewRequest } from './prepare_upload';

describe('answer previews', () => {
  const request: AnswerPreviewRequest = { kind: 'answer', key: 'a-1', promptId: 'p-1', description: { type: 'chart' }, answerText: 'The answer', domainName: 'Quality' };
  const context = { answerText: '', appName: 'Corvane', companyName: 'Acme', domainName: '', userDisplayName: 'Asha', dateIst: '14-12-2026' };

  function result(fields: Partial<BuildResult>): BuildResult {
    const file = builtFile('Stock.docx', 'docx', new Uint8Array([1]));
    return { type: 'docx', title: 'Stock', kindLabel: 'Word document', file, alternates: [], preview: { kind: 'docx', bytes: file.bytes }, warnings: [], fellBackToWord: false, fallbackReason: null, ...fields };
  }

  it('builds with the answer text and domain, and offers SVG and PNG downloads of a chart', async () => {
    const svg = builtFile('Stock.svg', 'svg', new Uint8Array([60]));
    const png = builtFile('Stock.png', 'png', new Uint8Array([137]));
    const build = vi.fn(async () =>
      result({ type: 'chart', kindLabel: 'Chart', file: svg, alternates: [png], preview: { kind: 'image', alt: 'Stock', images: [] }, warnings: ['w'] }),
    );
    const prepared = await prepareAnswerPreview(request, context, build);
    expect(build).toHaveBeenCalledWith(request.description, { ...context, answerText: 'The answer', domainName: 'Quality' });
    expect(prepared.downloads.map((d) => [d.label, d.fileName, d.exportType])).toEqual([
      ['Download SVG', 'Stock.svg', 'svg'],
      ['Download PNG', 'Stock.png', 'png'],
    ]);
    expect(prepared).toMatchObject({ title: 'Stock', kindLabel: 'Chart', promptId: 'p-1', warnings: ['w'] });
  });

  it('counts the rows of made sheets as their total', async () => {
    const sheet = { name: 'S', columns: [{ width: 10 }], rows: [[{ value: 'a' }], [{ value: 'b' }]], frozenRows: 1, totalRows: 0 };
    const prepared = await prepareAnswerPreview(request, context, async () => result({ preview: { kind: 'sheets', sheets: [sheet] } }));
    expect(prepared.content).toMatchObject({ kind: 'sheets', sheets: [{ totalRows: 2 }] });
  });

  it('fails with the general message when the file cannot be made', async () => {
    await expect(prepareAnswerPreview(request, context, async () => Promise.reject(new Error('x')))).rejects.toMatchObject({
      message: PREVIEW_FAILED_MESSAGE,
    });
  });
});
