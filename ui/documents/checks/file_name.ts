// The name a picked file is registered and stored under.
import { baseName } from './document_types';

const maxNameCodePoints = 255;

// Control characters and invisible format characters (soft hyphen, bidi
// controls, zero-width characters, byte-order mark, interlinear annotations).
const invisible = /[\u0000-\u001F\u007F-\u009F\u00AD\u061C\u180E\u200B-\u200F\u202A-\u202E\u2060-\u2064\u2066-\u206F\uFEFF\uFFF9-\uFFFB]/g;
const reserved = /[<>:"|?*]/g;

function trimTrailingDotsAndSpaces(text: string): string {
  return text.replace(/[. ]+$/, '');
}

export function normaliseFileName(picked: string): string {
  let name = baseName(picked).replace(invisible, '').replace(reserved, '_');
  name = trimTrailingDotsAndSpaces(name.trim());
  if (/^[.\s]*$/.test(name)) return '';
  const points = Array.from(name);
  if (points.length <= maxNameCodePoints) return name;
  const dot = name.lastIndexOf('.');
  // An "extension" that would leave no room for the stem is cut with the rest of the name.
  const tail = dot > 0 ? Array.from(name.slice(dot)) : [];
  const extension = tail.length < maxNameCodePoints ? tail : [];
  const room = maxNameCodePoints - extension.length;
  const stem = trimTrailingDotsAndSpaces(points.slice(0, room).join(''));
  return stem + extension.join('');
}
