// Word documents and presentations for the AI. Both are first reduced to their
// XML parts, which bounds what the converters may expand whatever the file claims.
import type { ByteReader } from '../byte_reader';
import { readPresentationPackage } from '../office/presentation';
import { textOnlyCopy } from '../office/text_only_copy';
import {
  finishText, maxInMemoryBytes, maxSlides, onlyWarning, shorteningWarning, tooLargeWarning, unreadable, type Extraction,
} from './extraction';
import { extractWord } from './word';

/**
 * Without a text-only copy, only a file above the in-memory limit counts as
 * too large; a smaller one is damaged or holds no document parts.
 */
function withoutTextOnlyCopy(reader: ByteReader): Extraction {
  return reader.size > maxInMemoryBytes ? onlyWarning(tooLargeWarning) : unreadable();
}

export async function extractWordDocument(reader: ByteReader): Promise<Extraction> {
  const copy = await textOnlyCopy(reader);
  if (copy === null) return withoutTextOnlyCopy(reader);
  return extractWord(copy.bytes);
}

export async function extractPresentation(reader: ByteReader): Promise<Extraction> {
  const copy = await textOnlyCopy(reader);
  if (copy === null) return withoutTextOnlyCopy(reader);
  const { slides, totalSlides } = await readPresentationPackage(copy.bytes, maxSlides);
  const blocks = slides.map((slide) => {
    const lines = [`## Slide ${slide.number}${slide.title !== '' ? `: ${slide.title}` : ''}`];
    for (const bullet of slide.bullets) lines.push(`- ${bullet}`);
    if (slide.notes !== '') lines.push(`Notes: ${slide.notes}`);
    return lines.join('\n');
  });
  const warnings = totalSlides > maxSlides ? [shorteningWarning(maxSlides, 'slides')] : [];
  return finishText(blocks.join('\n\n'), warnings);
}
