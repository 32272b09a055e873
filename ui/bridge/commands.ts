// One typed method per host command. Every screen calls the host through
// these; nothing else calls invoke.

import { asBytes, invoke, type ProgressHandler } from './invoke';

export interface AppInfo {
  version: string;
  osVersion: string;
  deviceName: string;
  installKind: string;
}
export interface DeviceInfo {
  deviceId: string;
  devicePublicKey: string;
  keyScope: string;
}
export interface ParsedConnectionCode {
  backendUrl: string;
  publishableKey: string;
  secret: string;
}
export interface Connection {
  backendUrl: string;
  publishableKey: string;
}
export interface Organization {
  slug: string;
  name: string;
}
export interface SupabaseProject {
  ref: string;
  name: string;
  status: string;
}
/** The set-up state as the host shows it: never its secrets. */
export type SetupStateView = Record<string, unknown>;
export type ProvisionTarget = Record<string, unknown>;
export interface ProvisionProgress {
  step: string;
  status: 'active' | 'done' | 'failed';
  done: number;
  total: number;
  detail: string | null;
}
export interface PickedFile {
  handle: string;
  fileName: string;
  sizeBytes: number;
}
export interface HashProgress {
  doneBytes: number;
  totalBytes: number;
}
export type GuideKey = string;
export type ProviderKey = string;

const call = <T>(name: string, args?: Record<string, unknown>, onProgress?: ProgressHandler<never>) =>
  invoke({ name, args, onProgress }) as Promise<T>;

export const host = {
  appInfo: () => call<AppInfo>('app_info'),
  deviceInfo: () => call<DeviceInfo>('device_info'),
  deviceSign: (message: string) => call<string>('device_sign', { message }),

  connectionParse: (code: string) => call<ParsedConnectionCode>('connection_parse', { code }),
  connectionSave: (backendUrl: string, publishableKey: string) =>
    call<null>('connection_save', { backendUrl, publishableKey }),
  connectionLoad: () => call<Connection | null>('connection_load'),
  connectionClear: () => call<null>('connection_clear'),
  connectionCodeFile: () => call<string | null>('connection_code_file'),

  sessionGet: (key: string) => call<string | null>('session_get', { key }),
  sessionSet: (key: string, value: string) => call<null>('session_set', { key, value }),
  sessionRemove: (key: string) => call<null>('session_remove', { key }),
  sessionClear: () => call<null>('session_clear'),

  provisionStateLoad: () => call<SetupStateView | null>('provision_state_load'),
  /** Creates the set-up record when none exists; answers its public view. */
  provisionStart: () => call<SetupStateView>('provision_start'),
  provisionSetupSecret: () => call<string>('provision_setup_secret'),
  provisionMarkStep: (wizardStep: number, adminUsername?: string) =>
    call<null>('provision_mark_step', adminUsername === undefined ? { wizardStep } : { wizardStep, adminUsername }),
  provisionForgetSupabaseAccess: () => call<null>('provision_forget_supabase_access'),
  provisionClear: () => call<null>('provision_clear'),
  provisionOauthBegin: () => call<{ organizations: Organization[] }>('provision_oauth_begin'),
  provisionOauthCancel: () => call<null>('provision_oauth_cancel'),
  provisionUseAccessToken: (token: string) =>
    call<{ organizations: Organization[] }>('provision_use_access_token', { token }),
  provisionListProjects: () => call<SupabaseProject[]>('provision_list_projects'),
  provisionRun: (target: ProvisionTarget, onProgress: ProgressHandler<ProvisionProgress>) =>
    call<Connection>('provision_run', { target }, onProgress as ProgressHandler<never>),
  provisionUpdateServer: (onProgress: ProgressHandler<ProvisionProgress>, serviceKey?: string) =>
    call<{ serverVersion: string }>(
      'provision_update_server',
      serviceKey === undefined ? {} : { serviceKey },
      onProgress as ProgressHandler<never>,
    ),

  uploadPick: (extensions: string[]) => call<PickedFile | null>('upload_pick', { extensions }),
  uploadHash: (handle: string, onProgress: ProgressHandler<HashProgress>) =>
    call<{ sha256: string }>('upload_hash', { handle }, onProgress as ProgressHandler<never>),
  uploadRead: async (handle: string, offset: number, length: number) =>
    asBytes(await invoke({ name: 'upload_read', args: { handle, offset, length } })),
  uploadCancel: (handle: string) => call<null>('upload_cancel', { handle }),
  uploadRelease: (handle: string) => call<null>('upload_release', { handle }),

  previewCacheBegin: (sizeBytes: number, sha256: string) => call<string>('preview_cache_begin', { sizeBytes, sha256 }),
  previewCacheAppend: (handle: string, offset: number, bytes: Uint8Array) =>
    invoke({
      name: 'preview_cache_append',
      bytes,
      headers: { 'x-handle': handle, 'x-offset': String(offset) },
    }) as Promise<null>,
  previewCacheFinish: (handle: string) => call<null>('preview_cache_finish', { handle }),
  previewCacheRead: async (handle: string, offset: number, length: number) =>
    asBytes(await invoke({ name: 'preview_cache_read', args: { handle, offset, length } })),
  previewCacheSave: (handle: string, defaultName: string, filterName: string, extensions: string[]) =>
    call<string | null>('preview_cache_save', { handle, defaultName, filterName, extensions }),
  previewCacheRelease: (handle: string) => call<null>('preview_cache_release', { handle }),

  saveFile: (defaultName: string, bytesB64: string, filterName: string, extensions: string[]) =>
    call<string | null>('save_file', { defaultName, bytesB64, filterName, extensions }),
  showInFolder: (path: string) => call<null>('show_in_folder', { path }),

  syncShortcuts: (name: string, pngB64: string) => call<null>('sync_shortcuts', { name, pngB64 }),
  setWindowIcon: (pngB64: string) => call<null>('set_window_icon', { pngB64 }),

  updateCheck: () => call<null>('update_check'),
  updateInstall: (version: string) => call<null>('update_install', { version }),

  openGuide: (guide: GuideKey) => call<null>('open_guide', { guide }),
  openProviderSite: (provider: ProviderKey) => call<null>('open_provider_site', { provider }),
};

export type Host = typeof host;

/** A PNG data address as unpadded base64url bytes for the host. */
export function pngDataUrlToBase64Url(dataUrl: string): string {
  const prefix = 'data:image/png;base64,';
  if (!dataUrl.startsWith(prefix)) throw new Error('not a PNG data address');
  return dataUrl.slice(prefix.length).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}
