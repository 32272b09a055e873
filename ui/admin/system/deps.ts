// What System & Updates works with: the host's commands, the company server
// and the clock. The section takes them as one object so that its tests can
// give their own.

import { host, type Host } from '../../bridge/commands';
import { BUILD_CHANNEL } from '../../app/runtime';
import { appStore, randomUuid } from '../../app/state';
import { showToast } from '../../app/toasts';
import type { Preferences } from '../../server/preferences';
import { server, type ServerConnection } from '../../server/connection';
import { callFunction } from '../../server/functions';
import { PC_MANAGEMENT_FUNCTION } from '../../signin/company_functions';
import { callAdmin, type AdminCall } from '../forms/calls';
import { realClock, type AskQuestion, type SmokeClock } from './smoke';
import { connectionAsker } from './smoke_ask';
import { readServerSettings, type ServerSettings } from './system';

export type SystemHost = Pick<
  Host,
  'appInfo' | 'deviceInfo' | 'updateCheck' | 'provisionUpdateServer' | 'provisionOauthBegin' | 'openGuide' | 'saveFile' | 'connectionParse'
>;

export interface SystemDeps {
  host: SystemHost;
  connection: ServerConnection;
  buildChannel: string;
  call: AdminCall;
  /** An action of the PC-management function. */
  callPcManagement: (action: string, fields: Record<string, unknown>) => Promise<Record<string, unknown>>;
  readSettings: () => Promise<ServerSettings>;
  preferences: () => Preferences;
  ask: AskQuestion;
  clock: SmokeClock;
  newId: () => string;
  now: () => Date;
  /** A monotonic time in milliseconds, for round trips. */
  monotonic: () => number;
  copyText: (text: string) => Promise<void>;
  /** A short confirmation that goes away by itself. */
  confirm: (text: string) => void;
}

function record(answer: unknown): Record<string, unknown> {
  if (typeof answer !== 'object' || answer === null || Array.isArray(answer)) throw new Error('not an object');
  return answer as Record<string, unknown>;
}

export function appSystemDeps(): SystemDeps {
  return {
    host,
    connection: server,
    buildChannel: BUILD_CHANNEL,
    call: callAdmin,
    callPcManagement: (action, fields) => callFunction(PC_MANAGEMENT_FUNCTION, { action, ...fields }, record),
    readSettings: () => readServerSettings(server.supabase()),
    preferences: () => appStore.get().preferences,
    ask: connectionAsker(server, randomUuid),
    clock: realClock,
    newId: randomUuid,
    now: () => new Date(),
    monotonic: () => performance.now(),
    copyText: (text) => navigator.clipboard.writeText(text),
    confirm: (text) => void showToast(text),
  };
}
