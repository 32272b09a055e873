// Word documents and presentations for the AI. Both are first reduced to their
// XML parts, which bounds what the converters may expand whatever the file claims.
import type { ByteReader } from '../byte_reader';
import { readPresentationPackage } from '../office/presentation';
import { textOnlyCopy } from '../office/text_only_copy';
import { finishText, maxSlides, onlyWarning, shorteningWarning, tooLargeWarning, type Extraction } from './extraction';
import { extractWord } from './word';

export async function extractWordDocument(reader: ByteReader): Promise<Extraction> {
  const copy = await textOnlyCopy(reader);
  if (copy === null) return onlyWarning(tooLargeWarning);
  return extractWord(copy.bytes);
}

export async function extractPresentation(reader: ByteReader): Promise<Extraction> {
  const copy = await textOnlyCopy(reader);
  if (copy === null) return onlyWarning(tooLargeWarning);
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
