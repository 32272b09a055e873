// Reading the slides of a presentation: titles, bullets, table rows and notes.
import JSZip from 'jszip';
import { memoryReader } from '../byte_reader';
import { PartError } from './part_error';
import { textOnlyCopy } from './text_only_copy';
import { childElements, childPath, descendants, firstChild, parseXml } from './xml_dom';

export const defaultSlideLimit = 300;
export const maxSlidePartChars = 5_000_000;
export const slidesWarning = 'Only the first 300 slides are shown. Download the file to see everything.';

export interface Slide {
  number: number;
  title: string;
  bullets: string[];
  notes: string;
}

export interface PresentationContent {
  slides: Slide[];
  warnings: string[];
  totalSlides: number;
}

const relationshipsNs = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';
const skippedPlaceholders = new Set(['sldNum', 'dt', 'ftr']);
const titlePlaceholders = new Set(['title', 'ctrTitle']);

function folderOf(part: string): string {
  return part.slice(0, part.lastIndexOf('/') + 1);
}

function relsPathOf(part: string): string {
  return `${folderOf(part)}_rels/${part.slice(part.lastIndexOf('/') + 1)}.rels`;
}

/** A relationship target resolved against the folder of its source part. */
export function resolveTarget(sourcePart: string, target: string): string | null {
  const segments = target.startsWith('/') ? [] : folderOf(sourcePart).split('/').filter(Boolean);
  for (const segment of target.split('/')) {
    if (segment === '' || segment === '.') continue;
    if (segment === '..') {
      if (segments.length === 0) return null;
      segments.pop();
    } else {
      segments.push(segment);
    }
  }
  return segments.length === 0 ? null : segments.join('/');
}

class Package {
  constructor(private readonly zip: JSZip) {}

  names(): string[] {
    return Object.keys(this.zip.files);
  }

  /** The part's parsed XML, or null when missing, too large or not well-formed. */
  async xml(name: string): Promise<Document | null> {
    const file = this.zip.file(name);
    if (file === null) return null;
    const text = await file.async('string');
    if (text.length > maxSlidePartChars) return null;
    return parseXml(text);
  }

  /** Internal relationships of a part: id → { target part, type }. */
  async relationships(part: string): Promise<Map<string, { target: string; type: string }>> {
    const out = new Map<string, { target: string; type: string }>();
    const doc = await this.xml(relsPathOf(part));
    if (doc === null) return out;
    for (const rel of descendants(doc, 'Relationship')) {
      if (rel.getAttribute('TargetMode') === 'External') continue;
      const id = rel.getAttribute('Id');
      const target = rel.getAttribute('Target');
      const resolved = target === null ? null : resolveTarget(part, target);
      if (id !== null && resolved !== null) out.set(id, { target: resolved, type: rel.getAttribute('Type') ?? '' });
    }
    return out;
  }
}

async function slideOrder(pkg: Package): Promise<string[]> {
  const presentation = await pkg.xml('ppt/presentation.xml');
  if (presentation !== null) {
    const rels = await pkg.relationships('ppt/presentation.xml');
    const listed = descendants(presentation, 'sldId')
      .map((s) => s.getAttributeNS(relationshipsNs, 'id') ?? s.getAttribute('r:id'))
      .map((id) => (id === null ? undefined : rels.get(id)?.target))
      .filter((t): t is string => t !== undefined);
    if (listed.length > 0) return listed;
  }
  return pkg.names()
    .map((name) => ({ name, n: /^ppt\/slides\/slide(\d+)\.xml$/.exec(name)?.[1] }))
    .filter((s): s is { name: string; n: string } => s.n !== undefined)
    .sort((a, b) => Number(a.n) - Number(b.n))
    .map((s) => s.name);
}

function collapse(text: string): string {
  return text.replace(/\s+/g, ' ').trim();
}

/** Text of a paragraph: its runs and fields, line breaks as spaces. */
function paragraphText(p: Element): string {
  let text = '';
  const walk = (el: Element): void => {
    for (const c of childElements(el)) {
      if (c.localName === 't') text += c.textContent ?? '';
      else if (c.localName === 'br') text += ' ';
      else if (c.localName === 'r' || c.localName === 'fld') walk(c);
    }
  };
  walk(p);
  return collapse(text);
}

function paragraphsOf(txBody: Element | null): string[] {
  if (txBody === null) return [];
  return childElements(txBody, 'p').map(paragraphText).filter((t) => t !== '');
}

function placeholderType(shape: Element): string | null {
  const ph = childPath(shape, 'nvSpPr', 'nvPr', 'ph');
  if (ph === null) return null;
  return ph.getAttribute('type') ?? 'body';
}

function readSlideXml(doc: Document | null, number: number): Slide {
  const slide: Slide = { number, title: '', bullets: [], notes: '' };
  if (doc === null) return slide;
  let titleFound = false;
  let firstTextShape: { paragraphs: string[]; bulletAt: number } | null = null;
  for (const el of Array.from(doc.getElementsByTagNameNS('*', '*'))) {
    if (el.localName === 'sp') {
      const type = placeholderType(el);
      const paragraphs = paragraphsOf(firstChild(el, 'txBody'));
      if (paragraphs.length === 0) continue;
      if (!titleFound && type !== null && titlePlaceholders.has(type)) {
        slide.title = paragraphs.join(' ');
        titleFound = true;
        continue;
      }
      if (type !== null && skippedPlaceholders.has(type)) continue;
      firstTextShape ??= { paragraphs, bulletAt: slide.bullets.length };
      slide.bullets.push(...paragraphs);
    } else if (el.localName === 'tbl') {
      for (const row of childElements(el, 'tr')) {
        const cells = childElements(row, 'tc').map((tc) => paragraphsOf(firstChild(tc, 'txBody')).join(' '));
        if (cells.some((c) => c !== '')) slide.bullets.push(cells.join(' | '));
      }
    }
  }
  if (!titleFound && firstTextShape !== null && firstTextShape.paragraphs.length === 1) {
    slide.title = firstTextShape.paragraphs[0]!;
    slide.bullets.splice(firstTextShape.bulletAt, 1);
  }
  return slide;
}

async function notesOf(pkg: Package, slidePart: string): Promise<string> {
  const rels = await pkg.relationships(slidePart);
  const notesPart = Array.from(rels.values()).find((r) => r.type.endsWith('/notesSlide'))?.target;
  if (notesPart === undefined) return '';
  const doc = await pkg.xml(notesPart);
  if (doc === null) return '';
  return descendants(doc, 'sp')
    .filter((sp) => placeholderType(sp) === 'body')
    .flatMap((sp) => paragraphsOf(firstChild(sp, 'txBody')))
    .join('\n');
}

/**
 * Reads up to `slideLimit` slides. The package is first reduced to its XML
 * parts (each proven to hold what it claims), so a hostile archive cannot
 * make the ZIP reader expand more than the text-only copy's limits.
 */
export async function readPresentation(bytes: Uint8Array, slideLimit = defaultSlideLimit): Promise<PresentationContent> {
  const copy = await textOnlyCopy(memoryReader(bytes));
  if (copy === null) throw new PartError();
  return readPresentationPackage(copy.bytes, slideLimit);
}

/** Reads slides from a package already known to be bounded (a text-only copy). */
export async function readPresentationPackage(bytes: Uint8Array, slideLimit = defaultSlideLimit): Promise<PresentationContent> {
  const pkg = new Package(await JSZip.loadAsync(bytes, { checkCRC32: true }));
  const order = await slideOrder(pkg);
  const slides: Slide[] = [];
  for (const [i, part] of order.slice(0, slideLimit).entries()) {
    const slide = readSlideXml(await pkg.xml(part), i + 1);
    slide.notes = await notesOf(pkg, part);
    slides.push(slide);
  }
  return { slides, warnings: order.length > slideLimit ? [slidesWarning] : [], totalSlides: order.length };
}
