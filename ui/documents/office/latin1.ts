// Byte-preserving text: one character per byte, so that positions in the text
// are positions in the bytes. (TextDecoder's "latin1" is Windows-1252 and does
// not preserve bytes 128 to 159.)

const sliceBytes = 32_768;

export function latin1FromBytes(bytes: Uint8Array): string {
  let text = '';
  for (let at = 0; at < bytes.length; at += sliceBytes) {
    text += String.fromCharCode.apply(null, bytes.subarray(at, at + sliceBytes) as unknown as number[]);
  }
  return text;
}

export function latin1ToBytes(text: string): Uint8Array {
  const out = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) out[i] = text.charCodeAt(i);
  return out;
}

/** Pulls byte-preserving text from a stream of byte chunks. */
export class Latin1Source {
  private readonly iterator: AsyncIterator<Uint8Array>;
  private ended = false;

  constructor(chunks: AsyncIterable<Uint8Array>) {
    this.iterator = chunks[Symbol.asyncIterator]();
  }

  /** The next piece of text, or null at the end. */
  async next(): Promise<string | null> {
    if (this.ended) return null;
    const { value, done } = await this.iterator.next();
    if (done) {
      this.ended = true;
      return null;
    }
    return latin1FromBytes(value);
  }

  /** Stops reading; the rest of the part is never decompressed. */
  async close(): Promise<void> {
    if (!this.ended) {
      this.ended = true;
      await this.iterator.return?.();
    }
  }
}
