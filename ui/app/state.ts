// The application state: one record for the whole interface in one store, its
// phases and routes, and the reset that sign-out and phase changes use. The
// preferences, the toasts and the set-up wizard are slices of it.

import type { DocumentType } from '../documents/checks/document_types';
import type { SetupStateView } from '../bridge/commands';
import type { Toast } from '../design';
import { DEFAULT_BRANDING, readCachedBranding, type Branding } from '../server/branding';
import { DEFAULT_PREFERENCES, loadPreferences, type Preferences } from '../server/preferences';
import { createStore, type Store } from './store';

export const PHASES = ['splash', 'first_start', 'setup', 'signin', 'mfa', 'notice', 'app', 'signing_out'] as const;
export type Phase = (typeof PHASES)[number];

export type Route = 'home' | 'chat' | 'history' | 'settings' | 'about' | 'admin';
export type Role = 'user' | 'admin' | 'backup_admin';
export type FirstStartTab = 'setup' | 'signin';

export interface Profile {
  id: string;
  username: string;
  displayName: string;
  role: Role;
  domainId: string | null;
}

export interface SessionSettings {
  idleTimeoutMin: number;
  sessionMaxHours: number;
  allowCopy: boolean;
  allowedTypes: readonly DocumentType[];
  uploadMaxMb: number;
}

export const DEFAULT_SESSION_SETTINGS: SessionSettings = Object.freeze({
  idleTimeoutMin: 15,
  sessionMaxHours: 12,
  allowCopy: false,
  allowedTypes: Object.freeze(['pdf', 'docx', 'xlsx', 'pptx', 'txt', 'csv', 'png', 'jpg'] as DocumentType[]),
  uploadMaxMb: 50,
});

/**
 * The records a conversation holds. The chat folder names them (it adds
 * `turn`, `attachment` and `usage` to this interface), so the shell holds the
 * conversation without depending on the chat.
 */
export interface ConversationRecords {}
type ConversationRecord<K extends string> = ConversationRecords extends { [P in K]: infer T } ? T : unknown;

/** A conversation with the AI inside one domain; the chat's slice of the state. */
export interface Conversation {
  /** None until the first question; kept across new chats until sign-out. */
  sessionId: string | null;
  conversationId: string;
  turns: readonly ConversationRecord<'turn'>[];
  streaming: boolean;
  /** An administrator's chosen domain; a user's comes from the profile. */
  domainId: string | null;
  composer: string;
  composerFileRequest: boolean;
  /** A short message above the composer. */
  hint: string | null;
  usage: ConversationRecord<'usage'> | null;
  attachments: readonly ConversationRecord<'attachment'>[];
  mode: 'chat' | 'mail';
}

/** What the preview panel shows; at most one at a time. */
export interface PreviewRequest {
  kind: 'upload' | 'answer';
  key: string;
  expanded?: boolean;
  [detail: string]: unknown;
}

/**
 * The set-up wizard's own state: its pages, choices and the work under way.
 * The set-up folder declares its fields (it adds them to this interface), so
 * the shell holds the wizard's state without depending on the wizard.
 */
export interface WizardSlice {}

/** The Administrators' notifications as the header's bell shows them. */
export interface NotificationCounts {
  /** Unread notifications; null while the count is unknown. */
  unread: number | null;
  /** Increases with every new notification, so lists know to read again. */
  revision: number;
}

export const UNKNOWN_NOTIFICATIONS: NotificationCounts = Object.freeze({ unread: null, revision: 0 });

/** The set-up wizard's progress while the phase is `setup`. */
export interface SetupProgress {
  /** The host's set-up state when one was found at start, else null. */
  saved: SetupStateView | null;
  wizardStep: number;
  /** Written by the wizard once it is at work. */
  wizard?: WizardSlice;
}

export interface AppState {
  phase: Phase;
  branding: Branding;
  profile: Profile | null;
  needsNotice: boolean;
  needsEula: boolean;
  sessionSettings: SessionSettings;
  route: Route;
  signInMessage: string | null;
  firstStartMessage: string | null;
  firstStartTab: FirstStartTab;
  /** A connection code to offer on the first-start screen (from the machine's code file). */
  firstStartCode: string | null;
  setup: SetupProgress | null;
  updatingTo: string | null;
  chat: Conversation;
  preview: PreviewRequest | null;
  /** This PC's display preferences, as saved in its storage. */
  preferences: Preferences;
  /** Confirmations shown in a corner of the window, oldest first. */
  toasts: readonly Toast[];
  notifications: NotificationCounts;
  /** The section Admin Settings shows (its code, such as `A6`); null: its first. */
  adminSection: string | null;
}

/** A random UUID (version 4); `randomUUID` exists only in secure contexts. */
export function randomUuid(): string {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6]! & 0x0f) | 0x40;
  bytes[8] = (bytes[8]! & 0x3f) | 0x80;
  const hex = [...bytes].map((byte) => byte.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/** An empty conversation with a new random id. */
export function freshConversation(): Conversation {
  return {
    sessionId: null,
    conversationId: randomUuid(),
    turns: [],
    streaming: false,
    domainId: null,
    composer: '',
    composerFileRequest: false,
    hint: null,
    usage: null,
    attachments: [],
    mode: 'chat',
  };
}

export function initialAppState(branding: Branding = DEFAULT_BRANDING, preferences: Preferences = DEFAULT_PREFERENCES): AppState {
  return {
    phase: 'splash',
    branding,
    profile: null,
    needsNotice: false,
    needsEula: false,
    sessionSettings: DEFAULT_SESSION_SETTINGS,
    route: 'home',
    signInMessage: null,
    firstStartMessage: null,
    firstStartTab: 'setup',
    firstStartCode: null,
    setup: null,
    updatingTo: null,
    chat: freshConversation(),
    preview: null,
    preferences,
    toasts: [],
    notifications: UNKNOWN_NOTIFICATIONS,
    adminSection: null,
  };
}

/** The web view's local storage; null where there is none or it may not be used. */
export function storageOrNull(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export const appStore: Store<AppState> = createStore(
  initialAppState(readCachedBranding(storageOrNull()), loadPreferences(storageOrNull())),
);

let answerAbort: AbortController | null = null;

/** Registers the controller of the running answer stream, so a reset can stop it. */
export function setAnswerAbort(controller: AbortController | null): void {
  answerAbort = controller;
}

/**
 * Returns the per-user fields to their initial values, stops the running
 * answer and applies `fields`.
 */
export function resetApp(fields: Partial<AppState> = {}, store: Store<AppState> = appStore): void {
  const running = answerAbort;
  answerAbort = null;
  running?.abort();
  store.set({
    profile: null,
    needsNotice: false,
    needsEula: false,
    sessionSettings: DEFAULT_SESSION_SETTINGS,
    route: 'home',
    chat: freshConversation(),
    preview: null,
    notifications: UNKNOWN_NOTIFICATIONS,
    adminSection: null,
    ...fields,
  });
}
