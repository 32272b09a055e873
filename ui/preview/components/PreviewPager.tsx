// A pager for the panel's views: "Previous page" / "Next page" (or the rows
// of a sheet) around a status line.
export interface PreviewPagerProps {
  /** "Page" or "Rows": names the pager and, in lower case, its buttons. */
  label: string;
  status: string;
  page: number;
  pageCount: number;
  onPage: (page: number) => void;
}

export function PreviewPager({ label, status, page, pageCount, onPage }: PreviewPagerProps) {
  if (pageCount <= 1) return null;
  const unit = label.toLowerCase();
  return (
    <nav class="pager preview-pager" aria-label={label}>
      <button type="button" class="btn btn--ghost" disabled={page <= 1} onClick={() => onPage(page - 1)}>
        {`Previous ${unit}`}
      </button>
      <span class="pager__status" aria-live="polite">
        {status}
      </span>
      <button type="button" class="btn btn--ghost" disabled={page >= pageCount} onClick={() => onPage(page + 1)}>
        {`Next ${unit}`}
      </button>
    </nav>
  );
}
