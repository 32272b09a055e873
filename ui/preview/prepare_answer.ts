// Preparing the preview of a file made from an AI answer: the file is built
// in the interface and shown as its view, with the downloads it offers.
import type { BuildResult } from '../documents/export/build';
import type { ExportContext } from '../documents/export/context';
import { throwIfAborted } from './fetch_upload';
import { PREVIEW_FAILED_MESSAGE, PreviewError, type AnswerPreviewRequest } from './prepare_upload';
import type { PreparedPreview, PreviewDownload, PreviewView } from './views';

/** Makes the answer's file and shows it as its view. */
export async function prepareAnswerPreview(
  request: AnswerPreviewRequest,
  context: ExportContext,
  build: (description: unknown, context: ExportContext) => Promise<BuildResult>,
  signal?: AbortSignal,
): Promise<PreparedPreview> {
  throwIfAborted(signal);
  let result: BuildResult;
  try {
    result = await build(request.description, { ...context, answerText: request.answerText, domainName: request.domainName });
  } catch {
    throwIfAborted(signal);
    throw new PreviewError(PREVIEW_FAILED_MESSAGE);
  }
  throwIfAborted(signal);
  const preview = result.preview;
  const content: PreviewView =
    preview.kind === 'sheets' ? { kind: 'sheets', sheets: preview.sheets.map((s) => ({ ...s, totalRows: s.rows.length })) } : preview;
  const entry = (file: BuildResult['file'], label: string): PreviewDownload => ({
    key: `${file.extension}:${file.fileName}`,
    label,
    fileName: file.fileName,
    source: { bytes: file.bytes },
    filterName: file.filterName,
    exportType: file.extension,
  });
  const downloads =
    result.file.extension === 'svg'
      ? [entry(result.file, 'Download SVG'), ...result.alternates.map((f) => entry(f, 'Download PNG'))]
      : [entry(result.file, 'Download')];
  return {
    title: result.title,
    kindLabel: result.kindLabel,
    content,
    downloads,
    warnings: result.warnings,
    promptId: request.promptId,
    dispose: () => undefined,
  };
}
