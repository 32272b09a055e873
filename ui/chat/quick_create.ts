// Quick Create: cards that ask a few questions and turn the answers into a
// question that asks the chat for a file (or, for the mail card, a mail draft).

import { isAdministrator, navigate } from '../app/routes';
import type { AppState } from '../app/state';
import type { Store } from '../app/store';
import type { ExportKind } from '../catalogue/catalogue';
import type { ChatActions } from './actions';
import type { ChatMode } from './conversation';
import { cutText, PROMPT_MAX_CHARS } from './limits';

export const FIELD_MAX_CHARS = 2_000;
export const SUMMARY_LINE = 'Give a short summary in the chat and put the full content in the file.';
export const QUICK_CREATE_INTRO = 'Answer a few questions. The chat then prepares the file for you to review.';
export const MAIL_INTRO =
  'Any workplace topic, to any team or vendor. The chat drafts the mail for you to review, copy or download — the app never sends it.';
export const CANCEL_LABEL = 'Cancel';
export const START_LABEL = 'Start';

export type CardId =
  | 'sop'
  | 'logsheet'
  | 'checklist'
  | 'manual'
  | 'datasheet'
  | 'mail'
  | 'presentation'
  | 'excel'
  | 'chart'
  | 'drawing';

export interface CardField {
  label: string;
  required: boolean;
}

export interface QuickCreateCard {
  id: CardId;
  label: string;
  hint: string;
  /** The outputs of which the domain must allow one. */
  needs: readonly ExportKind[];
  requestLine: string;
  fields: readonly CardField[];
  mode: ChatMode;
}

const WORD_OR_PDF: readonly ExportKind[] = ['docx', 'pdf'];

function card(
  id: CardId,
  label: string,
  hint: string,
  needs: readonly ExportKind[],
  requestLine: string,
  fields: Array<string | [string, 'required']>,
): QuickCreateCard {
  return Object.freeze({
    id,
    label,
    hint,
    needs,
    requestLine,
    fields: Object.freeze(
      fields.map((field) => (Array.isArray(field) ? { label: field[0], required: true } : { label: field, required: false })),
    ),
    mode: id === 'mail' ? 'mail' : 'chat',
  });
}

export const CARDS: readonly QuickCreateCard[] = Object.freeze([
  card('sop', 'SOP', 'Standard operating procedure', WORD_OR_PDF,
    'Prepare a Standard Operating Procedure (SOP) as a Word document',
    [['Equipment or process', 'required'], 'Scope', 'Special notes']),
  card('logsheet', 'Logsheet', 'Record sheet for daily entries', WORD_OR_PDF,
    'Prepare a logsheet (record format) as a Word document',
    [['What is recorded', 'required'], 'Frequency', 'Columns needed']),
  card('checklist', 'Checklist', 'Step-by-step check items', WORD_OR_PDF, 'Prepare a checklist as a Word document',
    [['Activity or area', 'required'], 'Purpose', 'Points to include']),
  card('manual', 'Manual', 'Guide or handbook', WORD_OR_PDF, 'Prepare a manual as a Word document',
    [['Subject', 'required'], 'Audience', 'Topics to cover']),
  card('datasheet', 'Datasheet', 'Key facts and parameters', WORD_OR_PDF, 'Prepare a datasheet as a Word document',
    [['Item, material or equipment', 'required'], 'Key parameters', 'Notes']),
  card('mail', 'Write a mail', 'Any topic, to any team', ['email'], 'Write a mail',
    [['To', 'required'], 'Cc', ['Subject or purpose', 'required'], 'Key points and questions']),
  card('presentation', 'Presentation', 'Review and training slides', ['pptx'], 'Prepare a PowerPoint presentation',
    [['Topic', 'required'], 'Audience', 'Number of slides']),
  card('excel', 'Excel sheet', 'Tables, trackers and calculations', ['xlsx'], 'Prepare an Excel sheet',
    [['What the sheet tracks', 'required'], 'Columns', 'Calculations needed']),
  card('chart', 'Chart', 'Trends and comparisons', ['chart'], 'Prepare a chart',
    [['What to show', 'required'], 'Data or values', 'Chart type']),
  card('drawing', 'Drawing', 'Flows and process diagrams', ['diagram'], 'Prepare a drawing (process flow diagram)',
    [['What to draw', 'required'], 'Steps or elements']),
]);

/** The cards offered for a domain's outputs: administrators see all, the mail card is always there. */
export function offeredCards(exports: readonly ExportKind[], administrator: boolean): QuickCreateCard[] {
  return CARDS.filter(
    (c) => administrator || c.id === 'mail' || c.needs.some((kind) => exports.includes(kind)),
  );
}

/** The label shown above a field: optional ones say so. */
export function fieldLabel(field: CardField): string {
  return field.required ? field.label : `${field.label} (optional)`;
}

/** A field's text as typed, held to its limit. */
export function fieldValue(text: string): string {
  return cutText(text, FIELD_MAX_CHARS);
}

/** "Start" is enabled when every required field has text. */
export function canStart(card: QuickCreateCard, values: readonly string[]): boolean {
  return card.fields.every((field, i) => !field.required || (values[i] ?? '').trim() !== '');
}

export function dialogTitle(card: QuickCreateCard): string {
  return card.id === 'mail' ? card.label : `Quick Create: ${card.label}`;
}

export function dialogIntro(card: QuickCreateCard): string {
  return card.id === 'mail' ? MAIL_INTRO : QUICK_CREATE_INTRO;
}

/**
 * The question a card makes: its request line (a PDF where the domain allows
 * PDF but not Word), one line per filled field, and the summary line.
 */
export function quickCreatePrompt(card: QuickCreateCard, values: readonly string[], exports: readonly ExportKind[]): string {
  const pdfOnly = exports.includes('pdf') && !exports.includes('docx');
  const request = pdfOnly ? card.requestLine.replace('a Word document', 'a PDF document') : card.requestLine;
  const lines = [`${request}.`];
  card.fields.forEach((field, i) => {
    const value = cutText((values[i] ?? '').replace(/\s+/g, ' ').trim(), FIELD_MAX_CHARS);
    if (value !== '') lines.push(`${field.label}: ${value}`);
  });
  if (card.id !== 'mail') lines.push(SUMMARY_LINE);
  return cutText(lines.join('\n'), PROMPT_MAX_CHARS);
}

export interface QuickCreateDeps {
  store: Store<AppState>;
  actions: ChatActions;
}

/**
 * "Start": a new chat in the card's mode with the question in the question
 * box, marked as asking for a file, then the chat screen, and the question is
 * sent at once (or the hint says to choose a domain first). Nothing happens
 * while an answer is still being written.
 */
export async function startQuickCreate(
  card: QuickCreateCard,
  values: readonly string[],
  exports: readonly ExportKind[],
  { store, actions }: QuickCreateDeps,
): Promise<boolean> {
  if (!canStart(card, values) || store.get().chat.streaming || !store.get().profile) return false;
  const prompt = quickCreatePrompt(card, values, exports);
  actions.newChat(card.mode);
  actions.setComposer(prompt);
  actions.setComposerFileRequest(true);
  navigate('chat', store);
  await actions.send(prompt, { fileRequest: true, fromComposer: true });
  return true;
}

/** Whether the signed-in person sees every card. */
export function seesAllCards(state: Pick<AppState, 'profile'>): boolean {
  return isAdministrator(state.profile?.role);
}
