// Writes a new package from parts that are either stored (method 0) or copied
// with their compressed data unchanged.
import { crc32 } from './crc32';
import { concatBytes } from './entry_data';
import type { DirectoryEntry } from './zip_directory';

const noDataDescriptor = ~0x0008 & 0xffff;

interface WrittenPart {
  entry: DirectoryEntry;
  offset: number;
}

export class PackageWriter {
  private readonly chunks: Uint8Array[] = [];
  private readonly parts: WrittenPart[] = [];
  private length = 0;

  get byteLength(): number {
    return this.length;
  }

  get partCount(): number {
    return this.parts.length;
  }

  /** Adds a part stored uncompressed, keeping the name, times and attributes of `like`. */
  addStored(like: DirectoryEntry, data: Uint8Array): void {
    this.add({ ...like, method: 0, crc32: crc32(data), compressedSize: data.length, uncompressedSize: data.length }, [data]);
  }

  /** Adds a part whose compressed data (as read from its package) is copied unchanged. */
  addCopied(entry: DirectoryEntry, compressed: readonly Uint8Array[]): void {
    this.add(entry, compressed);
  }

  private add(source: DirectoryEntry, data: readonly Uint8Array[]): void {
    const entry: DirectoryEntry = { ...source, flags: source.flags & noDataDescriptor };
    const header = new Uint8Array(30 + entry.nameBytes.length);
    const v = new DataView(header.buffer);
    v.setUint32(0, 0x04034b50, true);
    v.setUint16(4, entry.versionNeeded, true);
    v.setUint16(6, entry.flags, true);
    v.setUint16(8, entry.method, true);
    v.setUint16(10, entry.time, true);
    v.setUint16(12, entry.date, true);
    v.setUint32(14, entry.crc32, true);
    v.setUint32(18, entry.compressedSize, true);
    v.setUint32(22, entry.uncompressedSize, true);
    v.setUint16(26, entry.nameBytes.length, true);
    v.setUint16(28, 0, true);
    header.set(entry.nameBytes, 30);
    this.parts.push({ entry, offset: this.length });
    this.push(header);
    for (const piece of data) this.push(piece);
  }

  private push(bytes: Uint8Array): void {
    this.chunks.push(bytes);
    this.length += bytes.length;
  }

  /** The finished package: the parts, their directory and its end record. */
  finish(): Uint8Array {
    const directoryOffset = this.length;
    for (const { entry, offset } of this.parts) {
      const header = new Uint8Array(46 + entry.nameBytes.length);
      const v = new DataView(header.buffer);
      v.setUint32(0, 0x02014b50, true);
      v.setUint16(4, entry.versionMadeBy, true);
      v.setUint16(6, entry.versionNeeded, true);
      v.setUint16(8, entry.flags, true);
      v.setUint16(10, entry.method, true);
      v.setUint16(12, entry.time, true);
      v.setUint16(14, entry.date, true);
      v.setUint32(16, entry.crc32, true);
      v.setUint32(20, entry.compressedSize, true);
      v.setUint32(24, entry.uncompressedSize, true);
      v.setUint16(28, entry.nameBytes.length, true);
      v.setUint16(36, entry.internalAttributes, true);
      v.setUint32(38, entry.externalAttributes, true);
      v.setUint32(42, offset, true);
      header.set(entry.nameBytes, 46);
      this.push(header);
    }
    const end = new Uint8Array(22);
    const v = new DataView(end.buffer);
    v.setUint32(0, 0x06054b50, true);
    v.setUint16(8, this.parts.length, true);
    v.setUint16(10, this.parts.length, true);
    v.setUint32(12, this.length - directoryOffset, true);
    v.setUint32(16, directoryOffset, true);
    this.push(end);
    return concatBytes(this.chunks, this.length);
  }
}
