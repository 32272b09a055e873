// Plain text in pages of at most 20,000 characters.
import { useEffect, useMemo, useState } from 'preact/hooks';

import { textPages } from '../layout';
import { pageStatus } from '../pdf/pager';
import { NO_TEXT_TEXT, PAGE_LABEL } from '../texts';
import { PreviewPager } from './PreviewPager';

export function TextView({ text }: { text: string }) {
  const pages = useMemo(() => textPages(text), [text]);
  const [page, setPage] = useState(1);
  useEffect(() => setPage(1), [pages]);
  if (pages.length === 0) return <p class="preview-empty">{NO_TEXT_TEXT}</p>;
  const shown = Math.min(page, pages.length);
  return (
    <div class="text-view">
      <PreviewPager label={PAGE_LABEL} status={pageStatus(shown, pages.length)} page={shown} pageCount={pages.length} onPage={setPage} />
      <pre class="text-view__page">{pages[shown - 1]}</pre>
    </div>
  );
}
