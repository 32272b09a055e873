export interface PagerProps {
  /** One-based page number. */
  page: number;
  pageCount: number;
  onPage: (page: number) => void;
  label?: string;
}

export function Pager({ page, pageCount, onPage, label = 'Pages' }: PagerProps) {
  if (pageCount <= 1) return null;
  return (
    <nav class="pager" aria-label={label}>
      <button type="button" class="btn btn--ghost" disabled={page <= 1} onClick={() => onPage(page - 1)}>
        Previous
      </button>
      <span class="pager__status" aria-live="polite">
        Page {page} of {pageCount}
      </span>
      <button type="button" class="btn btn--ghost" disabled={page >= pageCount} onClick={() => onPage(page + 1)}>
        Next
      </button>
    </nav>
  );
}
