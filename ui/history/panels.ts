// The two panels of History as state: the rows loaded so far, paging, and for
// prompts the search on the company server. Screens render what `promptsView`
// and `uploadsView` say and call the panel's methods.

import { createStore, type Store } from '../app/store';
import type { HistoryReads, Page } from './reads';
import {
  appendPage,
  groupByIstDay,
  promptMatches,
  searchKey,
  uploadMatches,
  type DayGroup,
  type PromptRow,
  type UploadRow,
} from './rows';

export const SEARCH_DELAY_MS = 250;

export const PROMPTS_EMPTY = 'Your prompts will appear here.';
export const PROMPTS_SEARCHING = 'Searching your prompts…';
export const PROMPTS_NO_MATCH = 'No prompts match your search.';
export const UPLOADS_EMPTY = 'Your uploads and their details will appear here.';
export const UPLOADS_NO_MATCH = 'No upload matches your search.';

/** Rows read page by page. A failed read leaves what was loaded, and nothing more is offered when the first fails. */
export interface Paged<T> {
  rows: T[];
  /** Rows the server sent so far: where the next page starts. */
  offset: number;
  more: boolean;
  loading: 'first' | 'older' | null;
}

const emptyPaged = <T>(): Paged<T> => ({ rows: [], offset: 0, more: false, loading: 'first' });

function withPage<T extends { id: string }>(paged: Paged<T>, page: Page<T>): Paged<T> {
  return { rows: appendPage(paged.rows, page.rows), offset: paged.offset + page.received, more: page.full, loading: null };
}

export interface PanelView<T> {
  groups: DayGroup<T>[];
  /** The text shown in place of rows; null when there are rows or the first page is still loading. */
  empty: string | null;
  showOlder: boolean;
  loadingOlder: boolean;
}

// ---- Prompts --------------------------------------------------------------------

export interface PromptsState {
  /** The current search key (trimmed, lower case); empty when not searching. */
  key: string;
  browse: Paged<PromptRow>;
  /** The server's matches for `search.key`; null until asked. */
  search: (Paged<PromptRow> & { key: string }) | null;
}

/** What the prompts panel shows for a state. */
export function promptsView(state: PromptsState): PanelView<PromptRow> {
  const { key, browse, search } = state;
  if (key === '') {
    return {
      groups: groupByIstDay(browse.rows),
      empty: browse.rows.length === 0 && browse.loading !== 'first' ? PROMPTS_EMPTY : null,
      showOlder: browse.more && browse.loading === null,
      loadingOlder: browse.loading === 'older',
    };
  }
  const answered = search !== null && search.key === key && search.loading !== 'first';
  if (answered) {
    return {
      groups: groupByIstDay(search.rows),
      empty: search.rows.length === 0 ? PROMPTS_NO_MATCH : null,
      showOlder: search.more && search.loading === null,
      loadingOlder: search.loading === 'older',
    };
  }
  const filtered = browse.rows.filter((row) => promptMatches(row, key));
  return { groups: groupByIstDay(filtered), empty: filtered.length === 0 ? PROMPTS_SEARCHING : null, showOlder: false, loadingOlder: false };
}

/**
 * A search whose read failed: a failed first page leaves the loaded rows that
 * match, a failed older page what was shown; it can be asked again.
 */
function failedSearch(state: PromptsState, search: NonNullable<PromptsState['search']>): PromptsState['search'] {
  if (search.loading !== 'first') return { ...search, loading: null };
  return { ...search, rows: state.browse.rows.filter((row) => promptMatches(row, search.key)), more: false, loading: null };
}

export interface PromptsPanel {
  readonly store: Store<PromptsState>;
  /** The search box changed: the loaded rows are filtered at once and the server asked after a pause. */
  setSearch(text: string): void;
  /** "Show older prompts": the next page of the search being shown, or of all prompts. */
  showOlder(): Promise<void>;
  /** Stops the pending search; answers arriving later are dropped. */
  dispose(): void;
}

export function createPromptsPanel(reads: HistoryReads, profileId: string, delayMs = SEARCH_DELAY_MS): PromptsPanel {
  const store = createStore<PromptsState>({ key: '', browse: emptyPaged(), search: null });
  let timer: ReturnType<typeof setTimeout> | null = null;
  let disposed = false;
  // Each search asked of the server gets a number; only the newest one's pages are kept.
  let searchNumber = 0;

  async function loadBrowse(): Promise<void> {
    const browse = store.get().browse;
    try {
      const page = await reads.prompts(profileId, browse.offset, '');
      if (!disposed) store.set((s) => ({ browse: withPage(s.browse, page) }));
    } catch {
      if (!disposed) store.set((s) => ({ browse: { ...s.browse, loading: null } }));
    }
  }

  async function loadSearch(number: number): Promise<void> {
    const search = store.get().search;
    if (!search) return;
    const { key, offset } = search;
    let page: Page<PromptRow> | null = null;
    try {
      page = await reads.prompts(profileId, offset, key);
    } catch {
      page = null;
    }
    // An answer for an older search, or for a text no longer in the box, is not shown.
    if (disposed || number !== searchNumber || store.get().key !== key) return;
    store.set((s) => ({ search: s.search && (page ? { ...withPage(s.search, page), key } : failedSearch(s, s.search)) }));
  }

  function startSearch(key: string): void {
    timer = null;
    searchNumber += 1;
    store.set({ search: { ...emptyPaged<PromptRow>(), key } });
    void loadSearch(searchNumber);
  }

  function setSearch(text: string): void {
    if (disposed) return;
    const key = searchKey(text);
    if (key === store.get().key) return;
    if (timer !== null) clearTimeout(timer);
    timer = null;
    if (key === '') {
      searchNumber += 1;
      store.set({ key, search: null });
      return;
    }
    store.set({ key });
    timer = setTimeout(() => startSearch(key), delayMs);
  }

  async function showOlder(): Promise<void> {
    const state = store.get();
    const view = promptsView(state);
    if (!view.showOlder || disposed) return;
    if (state.key === '') {
      store.set({ browse: { ...state.browse, loading: 'older' } });
      await loadBrowse();
    } else if (state.search) {
      store.set({ search: { ...state.search, loading: 'older' } });
      await loadSearch(searchNumber);
    }
  }

  void loadBrowse();
  return {
    store,
    setSearch,
    showOlder,
    dispose() {
      disposed = true;
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
  };
}

// ---- Uploads --------------------------------------------------------------------

export interface UploadsState {
  key: string;
  list: Paged<UploadRow>;
}

/** What the uploads panel shows: the loaded rows, filtered by the search box. */
export function uploadsView(state: UploadsState): PanelView<UploadRow> {
  const { key, list } = state;
  const rows = list.rows.filter((row) => uploadMatches(row, key));
  const empty = rows.length > 0 || list.loading === 'first' ? null : key === '' ? UPLOADS_EMPTY : UPLOADS_NO_MATCH;
  return { groups: groupByIstDay(rows), empty, showOlder: list.more && list.loading === null, loadingOlder: list.loading === 'older' };
}

export interface UploadsPanel {
  readonly store: Store<UploadsState>;
  setSearch(text: string): void;
  /** "Show older uploads": the next page. */
  showOlder(): Promise<void>;
  dispose(): void;
}

export function createUploadsPanel(reads: HistoryReads, profileId: string): UploadsPanel {
  const store = createStore<UploadsState>({ key: '', list: emptyPaged() });
  let disposed = false;

  async function load(): Promise<void> {
    try {
      const page = await reads.uploads(profileId, store.get().list.offset);
      if (!disposed) store.set((s) => ({ list: withPage(s.list, page) }));
    } catch {
      if (!disposed) store.set((s) => ({ list: { ...s.list, loading: null } }));
    }
  }

  void load();
  return {
    store,
    setSearch: (text) => store.set({ key: searchKey(text) }),
    async showOlder() {
      const list = store.get().list;
      if (disposed || !list.more || list.loading !== null) return;
      store.set({ list: { ...list, loading: 'older' } });
      await load();
    },
    dispose() {
      disposed = true;
    },
  };
}
