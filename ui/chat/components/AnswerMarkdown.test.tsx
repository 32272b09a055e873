// @vitest-environment jsdom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';

import type { MermaidRenderer } from '../../documents/export/diagram';
import { allBlocks, AnswerBlocks, lexAnswer } from './answer_lexer';
import { AnswerMarkdown } from './AnswerMarkdown';
import { MermaidRendererContext } from './MermaidDiagram';
import { decodeEntities } from './text_entities';

vi.mock('./text_entities', async (original) => {
  const actual = await original<typeof import('./text_entities')>();
  return { decodeEntities: vi.fn(actual.decodeEntities) };
});

let container: HTMLElement;

function mount(node: preact.ComponentChild) {
  container ??= document.createElement('div');
  document.body.append(container);
  act(() => render(node, container));
  return container;
}

afterEach(() => {
  act(() => render(null, container));
  container.remove();
});

async function settle(until: () => unknown) {
  await vi.waitFor(async () => {
    await act(async () => await new Promise((r) => setTimeout(r, 5)));
    expect(until()).toBeTruthy();
  }, 20_000);
}

describe('answer Markdown', () => {
  it('never lets raw HTML of an answer become elements, and shows links and pictures as text', () => {
    (window as unknown as { pwned?: boolean }).pwned = false;
    const answer = [
      'Before <img src=x onerror="window.pwned=true"> after <b>bold?</b>',
      '',
      '<script>window.pwned = true</script>',
      '',
      '<div onclick="x()">block html</div>',
      '',
      'See [the site](javascript:alert(1)) and https://example.com and ![a chart](http://x/y.png).',
    ].join('\n');
    const root = mount(<AnswerMarkdown text={answer} streaming={false} />);
    expect(root.querySelectorAll('img, script, b, div[onclick], a')).toHaveLength(0);
    expect((window as unknown as { pwned?: boolean }).pwned).toBe(false);
    const text = root.textContent!;
    expect(text).toContain('Before  after bold?');
    expect(text).not.toContain('block html');
    expect(text).toContain('See the site and https://example.com and [a chart].');
  });

  it('draws headings, emphasis, code, lists, task lists, strikethrough, quotes and entities', () => {
    const root = mount(
      <AnswerMarkdown
        text={'# Title\n\nSome *em*, **strong**, ~~gone~~ and `a<b>` R&amp;D.\n\n- [x] done\n- [ ] open\n\n1. one\n2. two\n\n> quoted\n\n```js\nlet x = "<i>";\n```'}
        streaming={false}
      />,
    );
    expect(root.querySelector('h3')!.textContent).toBe('Title');
    expect(root.querySelector('em')!.textContent).toBe('em');
    expect(root.querySelector('strong')!.textContent).toBe('strong');
    expect(root.querySelector('del')!.textContent).toBe('gone');
    expect(root.querySelector('code.answer__codespan')!.textContent).toBe('a<b>');
    expect(root.querySelector('p')!.textContent).toContain('R&D.');
    const boxes = [...root.querySelectorAll<HTMLInputElement>('li input[type="checkbox"]')];
    expect(boxes.map((b) => [b.checked, b.disabled])).toEqual([[true, true], [false, true]]);
    expect(root.querySelectorAll('ol li')).toHaveLength(2);
    expect(root.querySelector('blockquote')!.textContent).toBe('quoted');
    expect(root.querySelector('pre code')!.textContent).toBe('let x = "<i>";');
    expect(root.querySelector('i')).toBeNull();
  });

  it('wraps a table in a box that scrolls and keeps its alignment', () => {
    const root = mount(<AnswerMarkdown text={'| Item | Qty |\n|---|--:|\n| Pump | 2 |'} streaming={false} />);
    const wrap = root.querySelector('.answer__table')!;
    expect(wrap.getAttribute('role')).toBe('region');
    expect(wrap.getAttribute('tabindex')).toBe('0');
    expect(wrap.querySelector('table')).not.toBeNull();
    expect([...wrap.querySelectorAll('th')].map((th) => th.textContent)).toEqual(['Item', 'Qty']);
    expect(wrap.querySelectorAll('td')[1]!.getAttribute('style')).toContain('text-align: right');
  });

  it('draws TeX with KaTeX, inline and displayed, and leaves amounts of money as text', () => {
    const root = mount(
      <AnswerMarkdown text={'Flow $Q = vA$ costs $5 and $10.\n\n$$\n\\frac{a}{b}\n$$\n\nBad: $\\frac{a$ and $\\href{javascript:x}{y}$'} streaming={false} />,
    );
    const maths = root.querySelectorAll('.answer__math');
    expect(maths).toHaveLength(4);
    expect(maths[0]!.querySelector('.katex annotation')!.textContent).toBe('Q = vA');
    expect(root.querySelector('.answer__math-block .katex-display')).not.toBeNull();
    expect(root.textContent).toContain('costs $5 and $10.');
    // A formula KaTeX cannot read is shown as its source; \href is refused, never a link.
    expect(maths[2]!.querySelector('.katex-error')).not.toBeNull();
    expect(root.querySelector('a')).toBeNull();
  });

  it('hides the block that carries a file description', () => {
    const root = mount(<AnswerMarkdown text={'Here it is.\n\n```corvane-export\n{"type":"docx"}\n```\n'} streaming={false} />);
    expect(root.textContent).toBe('Here it is.');
  });
});

describe('Mermaid blocks', () => {
  const source = '```mermaid\ngraph TD\n  A-->B\n```';

  it('show the made-safe drawing as a picture', async () => {
    const renderer: MermaidRenderer = vi.fn(async () => '<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script><rect onclick="x()" width="5"/></svg>');
    mount(
      <MermaidRendererContext.Provider value={renderer}>
        <AnswerMarkdown text={source} streaming={false} />
      </MermaidRendererContext.Provider>,
    );
    await settle(() => container.querySelector('img'));
    const img = container.querySelector<HTMLImageElement>('figure.answer__diagram img')!;
    const svg = decodeURIComponent(img.getAttribute('src')!.replace(/^data:image\/svg\+xml;charset=utf-8,/, ''));
    expect(svg).toContain('<rect width="5"');
    expect(svg).not.toMatch(/script|onclick/);
    expect(renderer).toHaveBeenCalledWith(expect.any(String), 'graph TD\n  A-->B', expect.objectContaining({ securityLevel: 'strict' }));
  });

  it('fall back to their text when Mermaid cannot read them, and wait for the closing fence while streaming', async () => {
    const renderer: MermaidRenderer = vi.fn(async () => {
      throw new Error('Parse error on line 1');
    });
    const bad = '```mermaid\nnot a diagram ((\n```';
    const tree = (text: string, streaming: boolean) => (
      <MermaidRendererContext.Provider value={renderer}>
        <AnswerMarkdown text={text} streaming={streaming} />
      </MermaidRendererContext.Provider>
    );
    // Unclosed while streaming: shown as text, not drawn (else the renderer would run twice).
    mount(tree('```mermaid\nnot a diagram', true));
    expect(container.querySelector('pre code')!.textContent).toBe('not a diagram');
    mount(tree(bad, false));
    await settle(() => container.textContent!.includes('could not be drawn'));
    expect(renderer).toHaveBeenCalledTimes(1);
    expect(container.querySelector('img')).toBeNull();
    expect(container.querySelector('pre code')!.textContent).toBe('not a diagram ((');
    expect(container.textContent).toContain('could not be drawn');
  });
});

describe('a growing answer', () => {
  const answer = [
    '# Pump checks\n\n',
    'Intro with $x^2$ and a [link](http://a).\n\n',
    '- first\n- second\n\n- third after a gap\n\n',
    '| A | B |\n|---|---|\n| 1 | 2 |\n\n',
    '```js\nconst a = 1;\n\nconst b = 2;\n```\n\n',
    'Setext heading\n===\n\n',
    'Last paragraph, no end',
  ].join('');

  it('ends with the same blocks as one reading of the whole text, whatever the pieces', () => {
    for (const size of [1, 7, 50]) {
      const blocks = new AnswerBlocks();
      for (let end = size; end < answer.length; end += size) {
        const view = blocks.read(answer.slice(0, end), false);
        expect(answer.startsWith(view.kept.slice(0, view.keptCount).map((t) => t.raw).join(''))).toBe(true);
      }
      const final = allBlocks(blocks.read(answer, true));
      expect(final.map((t) => [t.type, t.raw])).toEqual(lexAnswer(answer).map((t) => [t.type, t.raw]));
    }
  });

  it('keeps the tokens of finished blocks and reads CR LF as LF', () => {
    const blocks = new AnswerBlocks();
    const first = allBlocks(blocks.read('# A\r\n\r\nPara one.\r\n\r\nPara', false));
    const second = allBlocks(blocks.read('# A\r\n\r\nPara one.\r\n\r\nPara two', false));
    expect(second[0]).toBe(first[0]);
    expect(second[2]).toBe(first[2]);
    expect(second.map((t) => t.raw).join('')).toBe('# A\n\nPara one.\n\nPara two');
  });

  it('draws only the block being written again, and a finished block not again at the end', () => {
    const decoded = vi.mocked(decodeEntities);
    decoded.mockClear();
    const rendered = (text: string, streaming = true) => mount(<AnswerMarkdown text={text} streaming={streaming} />);
    let text = 'First paragraph.\n\nSecond';
    rendered(text);
    for (const more of [' and', ' more', ' words']) rendered((text += more));
    rendered(text, false);
    const timesDrawn = (t: string) => decoded.mock.calls.filter(([arg]) => arg === t).length;
    expect(timesDrawn('First paragraph.')).toBe(1);
    expect(timesDrawn('Second and more')).toBe(1);
    expect(container.querySelectorAll('p')[1]!.textContent).toBe('Second and more words');
  });
});
