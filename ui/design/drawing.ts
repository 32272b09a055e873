// Icon drawings: each icon is a list of SVG path data in a 24-unit box, drawn
// with round strokes in the text colour, so it needs no font and follows the
// light, dark and high-contrast appearances.

export type Drawing = readonly string[];

/** Path data of a circle. */
export function circle(cx: number, cy: number, r: number): string {
  return `M${cx - r} ${cy}a${r} ${r} 0 1 0 ${2 * r} 0a${r} ${r} 0 1 0 ${-2 * r} 0`;
}

/** Path data of a rectangle, its corners rounded by `radius`. */
export function rect(x: number, y: number, width: number, height: number, radius = 0): string {
  const r = Math.min(radius, width / 2, height / 2);
  if (r === 0) return `M${x} ${y}h${width}v${height}h${-width}z`;
  const w = width - 2 * r;
  const h = height - 2 * r;
  return (
    `M${x + r} ${y}h${w}a${r} ${r} 0 0 1 ${r} ${r}v${h}a${r} ${r} 0 0 1 ${-r} ${r}` +
    `h${-w}a${r} ${r} 0 0 1 ${-r} ${-r}v${-h}a${r} ${r} 0 0 1 ${r} ${-r}z`
  );
}

/** Path data of a dot: a stroke of no length, which the round cap draws as a disc. */
export function dot(x: number, y: number): string {
  return `M${x} ${y}h0`;
}
