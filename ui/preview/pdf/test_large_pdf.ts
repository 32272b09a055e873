// A PDF for tests whose pages are large on disk but quick to draw: each
// page's content is one line of text followed by a long comment. The page
// dictionaries come first, so that opening the file needs its first and last
// ranges only and each page's content sits in ranges of its own.

import { serializeTestPdf } from '../../documents/extract/test_pdf_writer';

export function writeLargeTestPdf(pageCount: number, bytesPerPage: number): Uint8Array {
  const objects: string[] = ['<< /Type /Catalog /Pages 2 0 R >>', '', '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>'];
  const kids: number[] = [];
  const padding = `%${'0123456789'.repeat(Math.ceil(bytesPerPage / 10))}\n`;
  const firstStream = 4 + pageCount;
  for (let n = 1; n <= pageCount; n++) {
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents ${firstStream + n - 1} 0 R >>`);
    kids.push(objects.length);
  }
  for (let n = 1; n <= pageCount; n++) {
    const content = `BT /F1 24 Tf 72 720 Td (Page ${n}) Tj ET\n${padding}`;
    objects.push(`<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(' ')}] /Count ${kids.length} >>`;
  return serializeTestPdf(objects, 1);
}
