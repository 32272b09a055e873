// Turning the bytes of a text file into text.

function hasUtf16Mark(bytes: Uint8Array): 'le' | 'be' | null {
  if (bytes.length >= 2 && bytes[0] === 255 && bytes[1] === 254) return 'le';
  if (bytes.length >= 2 && bytes[0] === 254 && bytes[1] === 255) return 'be';
  return null;
}

// Bytes 0x80 to 0x9F of Windows-1252; the five it leaves undefined stay as
// the C1 control of the same number, as browsers decode them.
const windows1252High = [
  0x20ac, 0x81, 0x201a, 0x192, 0x201e, 0x2026, 0x2020, 0x2021, 0x2c6, 0x2030, 0x160, 0x2039, 0x152, 0x8d, 0x17d, 0x8f,
  0x90, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x2dc, 0x2122, 0x161, 0x203a, 0x153, 0x9d, 0x17e, 0x178,
];

// Written out because some runtimes decode the "windows-1252" label as ISO-8859-1.
function decodeWindows1252(bytes: Uint8Array): string {
  const codes = new Uint16Array(bytes.length);
  for (let i = 0; i < bytes.length; i++) {
    const b = bytes[i]!;
    codes[i] = b >= 0x80 && b <= 0x9f ? windows1252High[b - 0x80]! : b;
  }
  let text = '';
  for (let at = 0; at < codes.length; at += 32_768) {
    text += String.fromCharCode.apply(null, codes.subarray(at, at + 32_768) as unknown as number[]);
  }
  return text;
}

/** UTF-16 by its byte-order mark, else strict UTF-8, else Windows-1252; without a leading U+FEFF. */
export function decodeText(bytes: Uint8Array): string {
  const mark = hasUtf16Mark(bytes);
  let text: string;
  if (mark !== null) {
    text = new TextDecoder(mark === 'le' ? 'utf-16le' : 'utf-16be', { ignoreBOM: true }).decode(bytes);
  } else {
    try {
      text = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes);
    } catch {
      text = decodeWindows1252(bytes);
    }
  }
  return text.startsWith('\uFEFF') ? text.slice(1) : text;
}

/** Drops a character cut in half at the end: a final odd byte of UTF-16, or an incomplete UTF-8 sequence. */
export function cutToWholeCharacters(bytes: Uint8Array): Uint8Array {
  if (hasUtf16Mark(bytes) !== null) return bytes.length % 2 === 0 ? bytes : bytes.subarray(0, bytes.length - 1);
  const end = bytes.length;
  // Look back over at most 3 continuation bytes for the lead byte of the last sequence.
  let lead = end - 1;
  while (lead >= 0 && lead >= end - 4 && (bytes[lead]! & 0xc0) === 0x80) lead--;
  if (lead < 0 || lead < end - 4) return bytes;
  const b = bytes[lead]!;
  const needed = b >= 0xf0 && b <= 0xf7 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 1;
  return b >= 0xc0 && end - lead < needed ? bytes.subarray(0, lead) : bytes;
}
