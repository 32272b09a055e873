// What the dock needs from outside: preparing previews (the company server,
// the host's preview cache, the file builder and the user's context) and
// saving downloads. Tests provide their own.
import { createContext } from 'preact';

import { storageOrNull, type AppState } from '../app/state';
import { host } from '../bridge/commands';
import { domainView } from '../catalogue/catalogue';
import type { ExportContext } from '../documents/export/context';
import { server } from '../server/connection';
import { readExportFont } from '../documents/export/export_font';
import { platformDownloadDependencies, type DownloadDependencies } from './download';
import type { PreviewCache, Progress } from './fetch_upload';
import { prepareAnswerPreview } from './prepare_answer';
import { prepareUploadPreview, type AnswerPreviewRequest, type UploadPreviewRequest } from './prepare_upload';
import type { PreparedPreview } from './views';

export interface PreviewServices {
  prepareUpload(request: UploadPreviewRequest, onProgress: Progress, signal: AbortSignal): Promise<PreparedPreview>;
  prepareAnswer(request: AnswerPreviewRequest, state: AppState, signal: AbortSignal): Promise<PreparedPreview>;
  downloads: DownloadDependencies;
  showInFolder(path: string): Promise<unknown>;
}

/** Today's date in India time, as DD-MM-YYYY. */
export function dateIst(now: Date): string {
  const d = new Date(now.getTime() + 19_800_000);
  return `${String(d.getUTCDate()).padStart(2, '0')}-${String(d.getUTCMonth() + 1).padStart(2, '0')}-${d.getUTCFullYear()}`;
}

function logoBytes(dataUrl: string | null): Uint8Array | null {
  const prefix = 'data:image/png;base64,';
  if (!dataUrl || !dataUrl.startsWith(prefix)) return null;
  try {
    return Uint8Array.from(atob(dataUrl.slice(prefix.length)), (c) => c.charCodeAt(0));
  } catch {
    return null;
  }
}

/** The user's domain: an administrator's chosen one, else the profile's. */
export function currentDomainName(state: AppState): string {
  return domainView(state.profile?.domainId ?? state.chat.domainId)?.name ?? '';
}

/** What a made file carries about the company, the domain and the user. */
export function exportContextOf(state: AppState, answerText: string, now = new Date()): ExportContext {
  return {
    answerText,
    appName: state.branding.appDisplayName,
    companyName: state.branding.companyName,
    logoPng: logoBytes(state.branding.logoDataUrl),
    domainName: currentDomainName(state),
    userDisplayName: state.profile?.displayName ?? '',
    dateIst: dateIst(now),
  };
}

/** The export context with the person's font for created files (kept on this PC). */
export async function exportContextWithFont(state: AppState, answerText: string, now = new Date()): Promise<ExportContext> {
  const context = exportContextOf(state, answerText, now);
  if (!state.profile) return context;
  return { ...context, font: await readExportFont(state.profile.id, storageOrNull()) };
}

export const hostPreviewCache: PreviewCache = {
  begin: (sizeBytes, sha256) => host.previewCacheBegin(sizeBytes, sha256),
  append: (handle, offset, bytes) => host.previewCacheAppend(handle, offset, bytes),
  finish: (handle) => host.previewCacheFinish(handle),
  read: (handle, offset, length) => host.previewCacheRead(handle, offset, length),
  release: (handle) => host.previewCacheRelease(handle),
};

export const platformPreviewServices: PreviewServices = {
  prepareUpload: (request, onProgress, signal) =>
    prepareUploadPreview(request, { connection: server, cache: hostPreviewCache }, onProgress, signal),
  prepareAnswer: async (request, state, signal) =>
    prepareAnswerPreview(
      request,
      await exportContextWithFont(state, request.answerText),
      async (description, context) => (await import('../documents/export/build')).buildExport(description, context),
      signal,
    ),
  downloads: platformDownloadDependencies,
  showInFolder: (path) => host.showInFolder(path),
};

export const PreviewServicesContext = createContext<PreviewServices>(platformPreviewServices);
