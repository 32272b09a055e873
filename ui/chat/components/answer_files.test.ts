import { describe, expect, it, vi } from 'vitest';

import { AppError } from '../../bridge/errors';
import type { BuildResult } from '../../documents/export/build';
import type { ExportContext } from '../../documents/export/context';
import {
  buildAndSave,
  BUILD_FAILED_MESSAGE,
  FILE_SIZE_MESSAGE,
  FOLDER_MESSAGE,
  NOT_RECORDED_WARNING,
  SAVE_FAILED_MESSAGE,
  savedFileName,
  toBase64Url,
  type SaveDependencies,
} from './answer_files';

const CONTEXT: ExportContext = {
  answerText: '# Plan\n\nText',
  appName: 'Corvane',
  companyName: 'Brimwell',
  domainName: 'Production & Operations',
  userDisplayName: 'Asha Rao',
  dateIst: '14-12-2026',
};

function built(bytes: Uint8Array, extension = 'docx', warnings: string[] = []): BuildResult {
  return {
    type: 'docx',
    title: 'Plan',
    kindLabel: 'Word document',
    file: { fileName: `Plan.${extension}`, extension, mimeType: 'x', filterName: 'Word document', bytes } as BuildResult['file'],
    alternates: [],
    preview: { kind: 'docx', bytes },
    warnings,
    fellBackToWord: false,
    fallbackReason: null,
  };
}

function deps(overrides: Partial<SaveDependencies> = {}): SaveDependencies {
  return {
    build: vi.fn(async () => built(new Uint8Array([1, 2, 3, 4]))),
    saveFile: vi.fn(async () => '/home/asha/Documents/Corvane/Plan final.docx'),
    recordExport: vi.fn(async () => true),
    ...overrides,
  };
}

describe('saving a file made from an answer', () => {
  it('builds, saves the bytes as base64url through the host and records the download', async () => {
    const d = deps();
    const stages: string[] = [];
    const outcome = await buildAndSave({ description: null, answerText: 'x', promptId: 'p-1' }, CONTEXT, d, (s) => stages.push(s));
    expect(stages).toEqual(['building', 'saving']);
    expect(d.saveFile).toHaveBeenCalledWith('Plan.docx', 'AQIDBA', 'Word document', ['docx']);
    expect(d.recordExport).toHaveBeenCalledWith({
      promptId: 'p-1',
      exportType: 'docx',
      fileName: 'Plan final.docx',
      sha256: '9f64a747e1b97f131fabb6b447296c9b6f0201e79fb3c5356e6c77e89b6a806a',
    });
    expect(outcome).toEqual({ kind: 'saved', fileName: 'Plan final.docx', path: '/home/asha/Documents/Corvane/Plan final.docx', recorded: true, warnings: [] });
  });

  it('says nothing was saved when the panel is closed, and records nothing', async () => {
    const d = deps({ saveFile: vi.fn(async () => null) });
    expect(await buildAndSave({ description: null, answerText: 'x' }, CONTEXT, d)).toEqual({ kind: 'cancelled' });
    expect(d.recordExport).not.toHaveBeenCalled();
  });

  it.each([
    ['the build fails', { build: vi.fn(async () => { throw new Error('docx broke'); }) }, BUILD_FAILED_MESSAGE],
    ['the file is empty', { build: vi.fn(async () => built(new Uint8Array(0))) }, FILE_SIZE_MESSAGE],
    ['the folder cannot be written', { saveFile: vi.fn(async () => { throw new AppError('IO'); }) }, FOLDER_MESSAGE],
    ['the host refuses', { saveFile: vi.fn(async () => { throw new AppError('NOT_ALLOWED'); }) }, SAVE_FAILED_MESSAGE],
  ] as const)('fails with a clear message when %s', async (_case, overrides, message) => {
    await expect(buildAndSave({ description: null, answerText: 'x' }, CONTEXT, deps(overrides))).rejects.toThrow(message);
  });

  it('keeps a saved file saved when the download cannot be recorded, and says so with the build warnings', async () => {
    const d = deps({
      build: vi.fn(async () => built(new Uint8Array([9]), 'docx', ['The file details in the answer were not valid, so the answer was saved as a Word document.'])),
      recordExport: vi.fn(async () => { throw new Error('offline'); }),
    });
    const outcome = await buildAndSave({ description: null, answerText: 'x' }, CONTEXT, d);
    expect(outcome).toMatchObject({ kind: 'saved', recorded: false });
    expect(outcome.kind === 'saved' && outcome.warnings).toEqual([
      'The file details in the answer were not valid, so the answer was saved as a Word document.',
      NOT_RECORDED_WARNING,
    ]);
  });
});

describe('file names and bytes for the host', () => {
  it('encodes any length as base64url without padding, across the pieces it is built in', () => {
    for (const length of [0, 1, 2, 3, 98_303, 98_304, 98_305, 300_001]) {
      const bytes = Uint8Array.from({ length }, (_, i) => (i * 7919) & 0xff);
      expect(toBase64Url(bytes)).toBe(Buffer.from(bytes).toString('base64url'));
    }
  });

  it.each([
    ['/a/b/Report.docx', 'Report.docx'],
    ['C:\\Users\\a\\Report 2.docx', 'Report 2.docx'],
    ['/a/b/', 'Proposed.docx'],
    ['/a/b/bad\u0007name.docx', 'Proposed.docx'],
  ])('the saved name of %s is %s', (path, name) => {
    expect(savedFileName(path, 'Proposed.docx')).toBe(name);
  });
});
