// @vitest-environment jsdom
// Writes the drawing sample with the real Mermaid library. Outside the web view
// there is no layout engine to measure text, so this script gives the simulated
// page approximate text metrics (8.5 pixels per character, 19 per line); the
// app measures real text in the web view.
import { expect, it } from 'vitest';
import { buildExport } from './build';
import { SAMPLE_DESCRIPTIONS, sampleContext } from './samples';
import { writeSample } from './samples_output';

interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

const EMPTY: Box = { x: 0, y: 0, width: 0, height: 0 };

function union(a: Box, b: Box): Box {
  if (a.width === 0 && a.height === 0) return b;
  if (b.width === 0 && b.height === 0) return a;
  const x = Math.min(a.x, b.x);
  const y = Math.min(a.y, b.y);
  return { x, y, width: Math.max(a.x + a.width, b.x + b.width) - x, height: Math.max(a.y + a.height, b.y + b.height) - y };
}

function numberAttr(el: Element, name: string): number {
  return Number.parseFloat(el.getAttribute(name) ?? '0') || 0;
}

function pointsBox(values: number[]): Box {
  let box = EMPTY;
  for (let i = 0; i + 1 < values.length; i += 2) box = union(box, { x: values[i], y: values[i + 1], width: 0.01, height: 0.01 });
  return box;
}

function approximateBox(el: Element): Box {
  const tag = el.tagName.toLowerCase();
  if (tag === 'text') {
    const spans = Array.from(el.querySelectorAll('tspan')).filter((s) => s.querySelector('tspan') === null);
    const lines = spans.length > 0 ? spans.map((s) => s.textContent ?? '') : [el.textContent ?? ''];
    const width = Math.max(0, ...lines.map((l) => l.length * 8.5));
    const height = lines.length * 19;
    const anchor = el.getAttribute('text-anchor');
    return { x: numberAttr(el, 'x') - (anchor === 'middle' ? width / 2 : 0), y: numberAttr(el, 'y') - 15, width, height };
  }
  if (tag === 'rect') return { x: numberAttr(el, 'x'), y: numberAttr(el, 'y'), width: numberAttr(el, 'width'), height: numberAttr(el, 'height') };
  if (tag === 'circle' || tag === 'ellipse') {
    const rx = numberAttr(el, tag === 'circle' ? 'r' : 'rx');
    const ry = numberAttr(el, tag === 'circle' ? 'r' : 'ry');
    return { x: numberAttr(el, 'cx') - rx, y: numberAttr(el, 'cy') - ry, width: 2 * rx, height: 2 * ry };
  }
  if (tag === 'path') return pointsBox((el.getAttribute('d') ?? '').match(/-?\d*\.?\d+(?:e-?\d+)?/g)?.map(Number) ?? []);
  if (tag === 'polygon' || tag === 'polyline') return pointsBox((el.getAttribute('points') ?? '').match(/-?\d*\.?\d+/g)?.map(Number) ?? []);
  let box = EMPTY;
  for (const child of Array.from(el.children)) {
    const b = approximateBox(child);
    const m = /translate\(\s*(-?[\d.]+)[ ,]*(-?[\d.]+)?\s*\)/.exec(child.getAttribute('transform') ?? '');
    box = union(box, m ? { ...b, x: b.x + Number(m[1]), y: b.y + Number(m[2] ?? 0) } : b);
  }
  return box;
}

it('writes the diagram sample', async () => {
  const proto = window.SVGElement.prototype as unknown as { getBBox(): Box; getComputedTextLength(): number };
  proto.getBBox = function (this: Element) {
    return approximateBox(this);
  };
  proto.getComputedTextLength = function (this: Element) {
    return (this.textContent ?? '').length * 8.5;
  };
  const result = await buildExport(SAMPLE_DESCRIPTIONS.diagram, sampleContext({ dateIst: '' }), { now: () => new Date(), rasterise: null });
  expect(result.fellBackToWord).toBe(false);
  console.log(writeSample(result, 'diagram').join('\n'));
});
