// The body of the panel: the one view of the prepared file. The Word and PDF
// views bring large renderers, so they are loaded when first shown.
import type { ComponentType } from 'preact';
import { useEffect, useState } from 'preact/hooks';

import { Banner, ProgressBar } from '../../design';
import type { PdfViewProps } from '../pdf/PdfView';
import { PREVIEW_FAILED_MESSAGE } from '../prepare_upload';
import { PREPARING_TEXT } from '../texts';
import type { PreviewView } from '../views';
import type { WordViewProps } from '../word/WordView';
import { EmailView } from './EmailView';
import { PictureView } from './PictureView';
import { SheetsView } from './SheetsView';
import { SlidesView } from './SlidesView';
import { TextView } from './TextView';

export interface DocumentViews {
  WordView: ComponentType<WordViewProps>;
  PdfView: ComponentType<PdfViewProps>;
}

let loading: Promise<DocumentViews> | null = null;

/** Loads the Word and PDF views once; a failed load is tried again next time. */
export function loadDocumentViews(): Promise<DocumentViews> {
  loading ??= Promise.all([import('../word/WordView'), import('../pdf/PdfView')]).then(
    ([word, pdf]) => ({ WordView: word.WordView, PdfView: pdf.PdfView }),
    (error: unknown) => {
      loading = null;
      throw error;
    },
  );
  return loading;
}

function useDocumentViews(load: () => Promise<DocumentViews>): DocumentViews | 'loading' | 'failed' {
  const [views, setViews] = useState<DocumentViews | 'loading' | 'failed'>('loading');
  useEffect(() => {
    let current = true;
    load().then(
      (loaded) => current && setViews(loaded),
      () => current && setViews('failed'),
    );
    return () => {
      current = false;
    };
  }, [load]);
  return views;
}

function DocumentView({ content, copyAllowed, load }: { content: Extract<PreviewView, { kind: 'docx' | 'pdf' | 'pdf-large' }>; copyAllowed: boolean; load: () => Promise<DocumentViews> }) {
  const views = useDocumentViews(load);
  if (views === 'loading') return <ProgressBar label={PREPARING_TEXT} />;
  if (views === 'failed') return <Banner kind="warning">{PREVIEW_FAILED_MESSAGE}</Banner>;
  const { WordView, PdfView } = views;
  if (content.kind === 'docx') return <WordView bytes={content.bytes} copyAllowed={copyAllowed} />;
  return <PdfView document={content.kind === 'pdf' ? { bytes: content.bytes } : { source: content.source }} copyAllowed={copyAllowed} />;
}

export interface ViewBodyProps {
  content: PreviewView;
  copyAllowed: boolean;
  loadViews?: () => Promise<DocumentViews>;
}

export function ViewBody({ content, copyAllowed, loadViews = loadDocumentViews }: ViewBodyProps) {
  switch (content.kind) {
    case 'docx':
    case 'pdf':
    case 'pdf-large':
      return <DocumentView content={content} copyAllowed={copyAllowed} load={loadViews} />;
    case 'sheets':
      return <SheetsView sheets={content.sheets} />;
    case 'slides':
      return <SlidesView slides={content.slides} footer={content.footer} />;
    case 'image':
      return <PictureView alt={content.alt} images={content.images} />;
    case 'email':
      return <EmailView subject={content.subject} body={content.body} date={content.date} />;
    case 'text':
      return <TextView text={content.text} />;
    case 'notice':
      return <Banner kind="info">{content.message}</Banner>;
  }
}
