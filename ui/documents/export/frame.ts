// Framing a drawing: a white picture with the title above the drawing and the
// stamp lines below it, and the PNG copy of a picture.
import { builtFile, type BuiltFile } from './file_types';
import { escapeXml, shortenWithEllipsis, utf8 } from './text_forms';

const PADDING = 24;
const TITLE_BAND = 56;
const FOOTER_LINE_HEIGHT = 16;
const LARGEST_SIDE = 4000;
const LEAST_WIDTH = 480;
const DEFAULT_SIZE = { width: 800, height: 600 };

export interface SvgSize {
  width: number;
  height: number;
}

/** Turns SVG text into PNG bytes at the given pixel size, on a white background. */
export type SvgRasteriser = (svg: string, width: number, height: number) => Promise<Uint8Array>;

const ROOT_TAG = /<svg\b(?:"[^"]*"|'[^']*'|[^'">])*>/i;

function attribute(tag: string, name: string): string | null {
  const m = new RegExp(`\\s${name}\\s*=\\s*("([^"]*)"|'([^']*)')`, 'i').exec(tag);
  return m ? (m[2] ?? m[3]) : null;
}

function positiveLength(text: string | null): number | null {
  if (text === null) return null;
  const m = /^\s*([0-9]*\.?[0-9]+(?:e[+-]?\d+)?)\s*(px)?\s*$/i.exec(text);
  if (!m) return null;
  const n = Number(m[1]);
  return Number.isFinite(n) && n > 0 ? n : null;
}

/** The drawing's own size: its viewBox, else its width and height, else 800 × 600. */
export function svgSize(svg: string): SvgSize & { viewBox: string | null } {
  const tag = ROOT_TAG.exec(svg)?.[0] ?? '';
  const viewBox = attribute(tag, 'viewBox');
  if (viewBox) {
    const parts = viewBox.trim().split(/[\s,]+/).map(Number);
    if (parts.length === 4 && parts.every(Number.isFinite) && parts[2] > 0 && parts[3] > 0) {
      return { width: parts[2], height: parts[3], viewBox: parts.join(' ') };
    }
  }
  const width = positiveLength(attribute(tag, 'width'));
  const height = positiveLength(attribute(tag, 'height'));
  if (width && height) return { width, height, viewBox: null };
  return { ...DEFAULT_SIZE, viewBox: null };
}

function round(n: number): number {
  return Math.round(n * 100) / 100;
}

/** The drawing as a nested svg element at the given place, its own size and style replaced. */
function placeDrawing(svg: string, x: number, y: number, size: SvgSize, viewBox: string): string {
  const body = svg.replace(/<\?xml[\s\S]*?\?>/gi, '').trim();
  const m = ROOT_TAG.exec(body);
  if (!m) return '';
  let tag = m[0].replace(/\s(x|y|width|height|style|preserveAspectRatio|viewBox)\s*=\s*("[^"]*"|'[^']*')/gi, '');
  tag = tag.replace(
    /^<svg\b/i,
    `<svg x="${round(x)}" y="${round(y)}" width="${round(size.width)}" height="${round(size.height)}" viewBox="${viewBox}" preserveAspectRatio="xMidYMid meet"`,
  );
  return body.slice(0, m.index) + tag + body.slice(m.index + m[0].length);
}

export function frameDrawing(svg: string, title: string, footerLines: string[], fontFamily: string): string {
  const own = svgSize(svg);
  const scale = Math.min(1, LARGEST_SIDE / Math.max(own.width, own.height));
  const size = { width: own.width * scale, height: own.height * scale };
  const viewBox = own.viewBox ?? `0 0 ${own.width} ${own.height}`;
  const frameWidth = Math.max(LEAST_WIDTH, size.width) + 2 * PADDING;
  const frameHeight = size.height + TITLE_BAND + 12 + FOOTER_LINE_HEIGHT * footerLines.length + PADDING;
  const fitChars = (fontPx: number) => Math.max(8, Math.floor((frameWidth - 2 * PADDING) / (fontPx * 0.55)));
  const maxChars = fitChars(20);
  // Footer lines are measured at their own 11-pixel size, so the stamp keeps its user and date.
  const footerChars = fitChars(11);
  const font = escapeXml(fontFamily);
  const parts: string[] = [
    `<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="${round(frameWidth)}" height="${round(frameHeight)}" viewBox="0 0 ${round(frameWidth)} ${round(frameHeight)}">`,
    `<rect x="0" y="0" width="${round(frameWidth)}" height="${round(frameHeight)}" fill="#FFFFFF"/>`,
    `<text x="${PADDING}" y="36" font-family="${font}" font-size="20" font-weight="bold" fill="#0B3A5B">${escapeXml(shortenWithEllipsis(title, maxChars))}</text>`,
    placeDrawing(svg, (frameWidth - size.width) / 2, TITLE_BAND, size, viewBox),
  ];
  footerLines.forEach((line, index) => {
    const fromBottom = 14 + FOOTER_LINE_HEIGHT * (footerLines.length - 1 - index);
    const text = index === footerLines.length - 1 ? line : shortenWithEllipsis(line, footerChars);
    parts.push(
      `<text x="${round(frameWidth / 2)}" y="${round(frameHeight - fromBottom)}" text-anchor="middle" font-family="${font}" font-size="11" fill="#475569">${escapeXml(text)}</text>`,
    );
  });
  parts.push('</svg>');
  return parts.join('\n');
}

export const PNG_FAILED_WARNING = 'The PNG copy could not be made; the SVG file is available.';
export const PNG_UNAVAILABLE_WARNING = 'A PNG copy cannot be made here; the SVG file is available.';

/** The pixel size of the PNG copy: up to twice the picture, at most 4 096 pixels per side. */
export function pngCopySize(size: SvgSize): SvgSize {
  const scale = Math.min(2, 4096 / Math.max(size.width, size.height));
  return {
    width: Math.max(1, Math.round(size.width * scale)),
    height: Math.max(1, Math.round(size.height * scale)),
  };
}

export async function pngCopy(
  svg: string,
  svgFileName: string,
  rasterise: SvgRasteriser | null,
): Promise<{ file: BuiltFile | null; warning: string | null }> {
  if (!rasterise) return { file: null, warning: PNG_UNAVAILABLE_WARNING };
  try {
    const px = pngCopySize(svgSize(svg));
    const bytes = await rasterise(svg, px.width, px.height);
    if (!(bytes instanceof Uint8Array) || bytes.length < 8 || bytes[0] !== 0x89 || bytes[1] !== 0x50) {
      return { file: null, warning: PNG_FAILED_WARNING };
    }
    return { file: builtFile(svgFileName.replace(/\.svg$/i, '') + '.png', 'png', bytes), warning: null };
  } catch {
    return { file: null, warning: PNG_FAILED_WARNING };
  }
}

export function svgFile(fileName: string, svg: string): BuiltFile {
  return builtFile(fileName, 'svg', utf8(svg));
}

/** The web view's rasteriser: the picture drawn on a canvas. Null where no canvas exists. */
export function platformRasteriser(): SvgRasteriser | null {
  if (typeof document === 'undefined' || typeof Image === 'undefined') return null;
  return (svg, width, height) =>
    new Promise<Uint8Array>((resolve, reject) => {
      const url = URL.createObjectURL(new Blob([svg], { type: 'image/svg+xml' }));
      const image = new Image();
      image.onload = () => {
        try {
          const canvas = document.createElement('canvas');
          canvas.width = width;
          canvas.height = height;
          const g = canvas.getContext('2d');
          if (!g) throw new Error('no canvas');
          g.fillStyle = '#FFFFFF';
          g.fillRect(0, 0, width, height);
          g.drawImage(image, 0, 0, width, height);
          canvas.toBlob((blob) => {
            URL.revokeObjectURL(url);
            if (!blob) return reject(new Error('no PNG'));
            blob.arrayBuffer().then((b) => resolve(new Uint8Array(b)), reject);
          }, 'image/png');
        } catch (error) {
          URL.revokeObjectURL(url);
          reject(error);
        }
      };
      image.onerror = () => {
        URL.revokeObjectURL(url);
        reject(new Error('the picture could not be drawn'));
      };
      image.src = url;
    });
}
