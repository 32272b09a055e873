// Pictures for the AI: scaled to fit 1 568 pixels a side, PNG kept while
// small enough, else JPEG.
import {
  jpegQuality, maxPictureFileBytes, maxPictureSide, maxPngBase64Chars, base64Length, onlyWarning,
  pictureFailedWarning, pictureTooLargeWarning, toBase64, type Extraction,
} from './extraction';

export interface DecodedPicture {
  readonly width: number;
  readonly height: number;
  /** PNG of the picture scaled to the size, transparency kept. */
  encodePng(width: number, height: number): Promise<Uint8Array>;
  /** JPEG of the picture scaled to the size, drawn on white. */
  encodeJpeg(width: number, height: number, quality: number): Promise<Uint8Array>;
  release(): void;
}

/** Decodes and re-encodes pictures; the app uses the web view's canvas. */
export interface ImageCodec {
  decode(bytes: Uint8Array, mediaType: 'image/png' | 'image/jpeg'): Promise<DecodedPicture>;
}

/** Fits within `maxSide` × `maxSide`, never enlarged, each side at least 1. */
export function fitWithin(width: number, height: number, maxSide = maxPictureSide): { width: number; height: number } {
  const scale = Math.min(1, maxSide / width, maxSide / height);
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

export async function extractPicture(bytes: Uint8Array, mediaType: 'image/png' | 'image/jpeg', codec: ImageCodec): Promise<Extraction> {
  if (bytes.length > maxPictureFileBytes) return onlyWarning(pictureTooLargeWarning);
  let picture: DecodedPicture | null = null;
  try {
    picture = await codec.decode(bytes, mediaType);
    if (!(picture.width > 0 && picture.height > 0)) return onlyWarning(pictureFailedWarning);
    const size = fitWithin(picture.width, picture.height);
    if (mediaType === 'image/png') {
      const png = await picture.encodePng(size.width, size.height);
      if (png.length > 0 && base64Length(png.length) <= maxPngBase64Chars) {
        return { text: null, images: [{ mediaType: 'image/png', base64: toBase64(png) }], warnings: [] };
      }
    }
    const jpeg = await picture.encodeJpeg(size.width, size.height, jpegQuality);
    if (jpeg.length === 0) return onlyWarning(pictureFailedWarning);
    return { text: null, images: [{ mediaType: 'image/jpeg', base64: toBase64(jpeg) }], warnings: [] };
  } catch {
    return onlyWarning(pictureFailedWarning);
  } finally {
    picture?.release();
  }
}
