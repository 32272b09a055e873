// Documents the journeys attach: a Word document made by LibreOffice, PDFs of
// any size written object by object, and workbooks with or without macros.
import { execFileSync } from 'node:child_process';
import { closeSync, openSync, writeFileSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { deflateRawSync } from 'node:zlib';

import { crc32 } from '../../ui/documents/office/crc32.ts';

/** A small Word document, made from text by LibreOffice, in `folder`. */
export function wordDocument(folder, name, text) {
  const source = join(folder, `${name}.txt`);
  writeFileSync(source, text);
  execFileSync('soffice', ['--headless', `-env:UserInstallation=file://${folder}/profile`, '--convert-to', 'docx', '--outdir', folder, source],
    { stdio: 'ignore', timeout: 120000 });
  return join(folder, `${name}.docx`);
}

/**
 * A PDF of exactly `sizeBytes` bytes (at least 2 KiB) at `path`: one page per
 * line of `pages`, and the rest an unreferenced stream of filler, so a reader
 * that fetches ranges needs only the start and the end of the file.
 */
export function pdfOfSize(path, sizeBytes, pages) {
  const fd = openSync(path, 'w');
  let written = 0;
  const offsets = [];
  const put = (text) => {
    const bytes = typeof text === 'string' ? Buffer.from(text, 'latin1') : text;
    writeSync(fd, bytes);
    written += bytes.length;
  };
  const object = (body) => {
    offsets.push(written);
    put(`${offsets.length} 0 obj\n${body}\nendobj\n`);
  };
  try {
    put('%PDF-1.7\n%\xe2\xe3\xcf\xd3\n');
    const pageIds = pages.map((_, i) => 4 + i * 2);
    object('<< /Type /Catalog /Pages 2 0 R >>');
    object(`<< /Type /Pages /Kids [${pageIds.map((id) => `${id} 0 R`).join(' ')}] /Count ${pages.length} >>`);
    object('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>');
    pages.forEach((line, i) => {
      const content = `BT /F1 24 Tf 72 720 Td (${line.replace(/[()\\]/g, '\\$&')}) Tj ET`;
      object(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents ${5 + i * 2} 0 R >>`);
      object(`<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
    });
    const fillerId = offsets.length + 1;
    const xrefEntries = fillerId + 1;
    const tailLength = (start) =>
      `xref\n0 ${xrefEntries}\n`.length + 20 * xrefEntries + `trailer\n<< /Size ${xrefEntries} /Root 1 0 R >>\nstartxref\n${start}\n%%EOF\n`.length;
    const head = `${fillerId} 0 obj\n<< /Length `;
    const middle = ' >>\nstream\n';
    const end = '\nendstream\nendobj\n';
    // The filler's length is what is left once everything else is written;
    // its digits and the xref offset's digits depend on it, so settle both.
    let filler = 0;
    for (let round = 0; round < 4; round += 1) {
      const xrefStart = written + head.length + String(filler).length + middle.length + filler + end.length;
      filler = sizeBytes - (written + head.length + String(filler).length + middle.length + end.length + tailLength(xrefStart));
    }
    if (filler < 0) throw new Error(`a PDF of ${pages.length} pages needs more than ${sizeBytes} bytes`);
    offsets.push(written);
    put(`${head}${filler}${middle}`);
    const block = Buffer.alloc(1 << 20, '0123456789abcdef\n');
    for (let left = filler; left > 0; left -= block.length) put(left >= block.length ? block : block.subarray(0, left));
    put(end);
    const xrefStart = written;
    put(`xref\n0 ${xrefEntries}\n0000000000 65535 f \n`);
    for (const offset of offsets) put(`${String(offset).padStart(10, '0')} 00000 n \n`);
    put(`trailer\n<< /Size ${xrefEntries} /Root 1 0 R >>\nstartxref\n${xrefStart}\n%%EOF\n`);
  } finally {
    closeSync(fd);
  }
  if (written !== sizeBytes) throw new Error(`the PDF came out at ${written} bytes, not ${sizeBytes}`);
  return path;
}

/** A ZIP package of `entries` ({ name: text }), deflated. */
function zipPackage(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, text] of Object.entries(entries)) {
    const data = Buffer.from(text, 'utf8');
    const packed = deflateRawSync(data);
    const nameBytes = Buffer.from(name, 'utf8');
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(8, 8);
    local.writeUInt32LE(crc32(data), 14);
    local.writeUInt32LE(packed.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBytes.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(8, 10);
    central.writeUInt32LE(crc32(data), 16);
    central.writeUInt32LE(packed.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBytes.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, nameBytes, packed);
    centrals.push(central, nameBytes);
    offset += local.length + nameBytes.length + packed.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(centrals.length / 2, 8);
  end.writeUInt16LE(centrals.length / 2, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

/**
 * A Word document carrying what a hostile file could: links to a script and to
 * a web page, pictures and styles that load from `remote` (an address the
 * journey watches), and an HTML alternative chunk with a script and a picture.
 */
export function hostileWordDocument(path, remote) {
  const rel = (id, type, target, external = true) =>
    `<Relationship Id="${id}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/${type}" Target="${target}"${external ? ' TargetMode="External"' : ''}/>`;
  writeFileSync(path, zipPackage({
    '[Content_Types].xml': '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Default Extension="htm" ContentType="text/html"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>',
    '_rels/.rels': `<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">${rel('rId1', 'officeDocument', 'word/document.xml', false)}</Relationships>`,
    'word/_rels/document.xml.rels': '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
      + rel('rLink', 'hyperlink', 'javascript:parent.document.title=%22taken%22')
      + rel('rWeb', 'hyperlink', `${remote}/link`)
      + rel('rImg', 'image', `${remote}/picture.png`)
      + rel('rAlt', 'aFChunk', 'chunk.htm', false)
      + '</Relationships>',
    'word/chunk.htm': `<html><body><script>parent.document.title = "taken"</script><img src="${remote}/chunk.png">Chunk text</body></html>`,
    'word/document.xml': '<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" xmlns:v="urn:schemas-microsoft-com:vml"><w:body>'
      + '<w:p><w:r><w:t>Supplier audit report</w:t></w:r></w:p>'
      + '<w:p><w:hyperlink r:id="rLink"><w:r><w:t>Script link</w:t></w:r></w:hyperlink><w:r><w:t> </w:t></w:r><w:hyperlink r:id="rWeb"><w:r><w:t>Web link</w:t></w:r></w:hyperlink></w:p>'
      + `<w:p><w:r><w:pict><v:rect style="width:40pt;height:40pt;background:url(${remote}/style.png)" fillcolor="url(${remote}/fill.svg#g)"><v:stroke color="url(${remote}/stroke.svg#s)"/></v:rect></w:pict></w:r></w:p>`
      + '<w:p><w:r><w:pict><v:shape style="width:40pt;height:40pt"><v:imagedata r:id="rImg"/></v:shape></w:pict></w:r></w:p>'
      + '<w:altChunk r:id="rAlt"/>'
      + '<w:sectPr><w:pgSz w:w="12240" w:h="15840"/></w:sectPr></w:body></w:document>',
  }));
  return path;
}

/** A one-sheet workbook; with `macros` it also carries a VBA project, as a macro-enabled file saved as .xlsx does. */
export function workbook(path, { macros = false } = {}) {
  const entries = {
    '[Content_Types].xml': '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>',
    '_rels/.rels': '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>',
    'xl/workbook.xml': '<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Yields" sheetId="1" r:id="rId1"/></sheets></workbook>',
    'xl/_rels/workbook.xml.rels': '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>',
    'xl/worksheets/sheet1.xml': '<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>Batch</t></is></c><c r="B1" t="inlineStr"><is><t>Yield %</t></is></c></row><row r="2"><c r="A2" t="inlineStr"><is><t>B-2291</t></is></c><c r="B2"><v>98.4</v></c></row></sheetData></worksheet>',
    ...(macros ? { 'xl/vbaProject.bin': 'Attribute VB_Name = "Module1"\nSub AutoOpen()\nEnd Sub\n' } : {}),
  };
  writeFileSync(path, zipPackage(entries));
  return path;
}
