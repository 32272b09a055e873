// A copy of a Word document or presentation that keeps only its XML parts, so
// that a large file full of pictures can still be read for its text.
import type { ByteReader } from '../byte_reader';
import { entryContent } from './entry_data';
import { PackageWriter } from './package_writer';
import { isFolder, readDirectory } from './zip_directory';

export const maxKeptCompressedBytes = 50_331_648;
export const maxKeptUncompressedBytes = 268_435_456;

export interface TextOnlyCopy {
  bytes: Uint8Array;
  /** Entries left out: pictures, fonts, embedded objects. */
  droppedEntries: number;
}

const textPart = /\.(xml|rels|vml)$/i;

/**
 * Null when the package cannot be read or its text parts are too large. Each
 * kept part is copied unchanged, but is decompressed on the way to prove that
 * it holds exactly what its directory entry claims.
 */
export async function textOnlyCopy(reader: ByteReader): Promise<TextOnlyCopy | null> {
  const entries = await readDirectory(reader);
  if (entries === null) return null;
  const kept = entries.filter((e) => textPart.test(e.name) && !isFolder(e));
  if (kept.length === 0) return null;
  let compressed = 0;
  let uncompressed = 0;
  for (const e of kept) {
    compressed += e.compressedSize;
    uncompressed += e.uncompressedSize;
  }
  if (compressed > maxKeptCompressedBytes || uncompressed > maxKeptUncompressedBytes) return null;
  const writer = new PackageWriter();
  for (const entry of kept) {
    const pieces: Uint8Array[] = [];
    for await (const _ of entryContent(reader, entry, { onCompressed: (p) => pieces.push(p) })) {
      // The content is only checked, not kept.
    }
    writer.addCopied(entry, pieces);
  }
  return { bytes: writer.finish(), droppedEntries: entries.length - kept.length };
}
