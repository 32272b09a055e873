// @vitest-environment jsdom
import { render } from 'preact';
import { describe, expect, it } from 'vitest';

import { circle, rect } from './drawing';
import { Icon, SvgIcon } from './Icon';

function draw(node: preact.ComponentChild): SVGSVGElement {
  const container = document.createElement('div');
  render(node, container);
  return container.querySelector('svg')!;
}

describe('icons', () => {
  it('are hidden from assistive technology unless they are named', () => {
    const decorative = draw(<Icon name="bell" />);
    expect(decorative.getAttribute('aria-hidden')).toBe('true');
    expect(decorative.hasAttribute('role')).toBe(false);
    expect(decorative.hasAttribute('aria-label')).toBe(false);

    const named = draw(<Icon name="check" label="Done" />);
    expect(named.getAttribute('role')).toBe('img');
    expect(named.getAttribute('aria-label')).toBe('Done');
    expect(named.hasAttribute('aria-hidden')).toBe(false);
  });

  it('draw their paths in the text colour and hold no text', () => {
    const svg = draw(<SvgIcon drawing={['M1 1h2', circle(12, 12, 3)]} size={20} />);
    expect([...svg.querySelectorAll('path')].map((p) => p.getAttribute('d'))).toEqual([
      'M1 1h2',
      'M9 12a3 3 0 1 0 6 0a3 3 0 1 0 -6 0',
    ]);
    expect(svg.getAttribute('stroke')).toBe('currentColor');
    expect(svg.getAttribute('fill')).toBe('none');
    expect(svg.getAttribute('width')).toBe('20');
    expect(svg.getAttribute('focusable')).toBe('false');
    expect(svg.textContent).toBe('');
  });

  it.each([
    [[2, 3, 10, 4, 0], 'M2 3h10v4h-10z'],
    [[2, 3, 10, 4, 1], 'M3 3h8a1 1 0 0 1 1 1v2a1 1 0 0 1 -1 1h-8a1 1 0 0 1 -1 -1v-2a1 1 0 0 1 1 -1z'],
    // A radius larger than half a side is cut to it.
    [[0, 0, 4, 2, 5], 'M1 0h2a1 1 0 0 1 1 1v0a1 1 0 0 1 -1 1h-2a1 1 0 0 1 -1 -1v0a1 1 0 0 1 1 -1z'],
  ] as const)('rect(%j) is drawn as %s', ([x, y, w, h, r], d) => {
    expect(rect(x, y, w, h, r)).toBe(d);
  });
});
