import { describe, expect, it } from 'vitest';
import { parseInline, stripMarks } from './inline_marks';
import { markdownToBlocks } from './markdown_blocks';

describe('Markdown to blocks', () => {
  it('reads headings, paragraphs, rules, quotes and code', () => {
    const md = [
      '# Budget 2025 #',
      'First line',
      '  continues here.',
      '',
      '> Quoted advice',
      '- - -',
      'After the rule',
      '####### not a heading',
      '```python',
      '  indented()',
      '```',
      '~~~',
      '',
      '~~~',
    ].join('\r\n');
    expect(markdownToBlocks(md)).toEqual([
      { kind: 'heading', level: 1, text: 'Budget 2025' },
      { kind: 'paragraph', text: 'First line continues here.' },
      { kind: 'paragraph', text: 'Quoted advice' },
      { kind: 'paragraph', text: 'After the rule ####### not a heading' },
      { kind: 'code', text: '  indented()' },
    ]);
  });

  it('drops a fenced corvane-export block whatever its case, and an unclosed one to the end', () => {
    const md = 'Intro\n\n```Corvane-Export\n{"type":"docx","title":"secret"}\n```\nOutro\n\n~~~~corvane-export\n{"x":1}';
    const blocks = markdownToBlocks(md);
    expect(blocks).toEqual([
      { kind: 'paragraph', text: 'Intro' },
      { kind: 'paragraph', text: 'Outro' },
    ]);
    expect(JSON.stringify(blocks)).not.toContain('secret');
  });

  it('reads tables with outer pipes removed and escaped bars', () => {
    const md = '| Part | Note |\n|:---|---:|\n| Seal | a \\| b |\n| Bearing |\n\nafter';
    expect(markdownToBlocks(md)).toEqual([
      { kind: 'table', headers: ['Part', 'Note'], rows: [['Seal', 'a | b'], ['Bearing']] },
      { kind: 'paragraph', text: 'after' },
    ]);
  });

  it('does not take a line with a bar before a mismatched delimiter for a table', () => {
    expect(markdownToBlocks('a | b\n---')).toEqual([{ kind: 'paragraph', text: 'a | b' }]);
  });

  it('reads lists with levels, continuation lines and tabs', () => {
    const md = ['1. Isolate', '   the pump', '  - lock out', '\t- tag', '        - deep', '2) Drain', '', 'Done'].join('\n');
    expect(markdownToBlocks(md)).toEqual([
      {
        kind: 'list',
        ordered: true,
        items: [
          { text: 'Isolate the pump', level: 0 },
          { text: 'lock out', level: 1 },
          { text: 'tag', level: 2 },
          { text: 'deep', level: 2 },
          { text: 'Drain', level: 0 },
        ],
      },
      { kind: 'paragraph', text: 'Done' },
    ]);
  });

  it('keeps a loose numbered list as one list but starts a new one after a paragraph', () => {
    const blocks = markdownToBlocks('1. a\n\n2. b\n\nText\n\n1. c');
    expect(blocks.map((b) => b.kind)).toEqual(['list', 'paragraph', 'list']);
    expect(blocks[0]).toMatchObject({ items: [{ text: 'a' }, { text: 'b' }] });
  });
});

describe('inline marks', () => {
  it.each([
    ['**bold** and __strong__', [{ text: 'bold', bold: true }, { text: ' and ' }, { text: 'strong', bold: true }]],
    ['*it* _em_ snake_case_name', [{ text: 'it', italic: true }, { text: ' ' }, { text: 'em', italic: true }, { text: ' snake_case_name' }]],
    ['use `a*b*c` here', [{ text: 'use ' }, { text: 'a*b*c', code: true }, { text: ' here' }]],
    ['\\*not\\* italic', [{ text: '*not* italic' }]],
    ['**bold *both***', [{ text: 'bold ', bold: true }, { text: 'both', bold: true, italic: true }]],
    ['2 * 3 * 4', [{ text: '2 * 3 * 4' }]],
  ])('%j', (text, runs) => expect(parseInline(text)).toEqual(runs));

  it.each([
    ['[the manual](https://example.com/m)', 'the manual (https://example.com/m)'],
    ['[https://x.org](https://x.org)', 'https://x.org'],
    ['[**SOP**](sop.docx)', 'SOP (sop.docx)'],
    ['[not a link]', '[not a link]'],
  ])('link %j reads %j', (text, plain) => expect(stripMarks(text)).toBe(plain));
});
