// @vitest-environment jsdom
// Time to show a 200 000-character answer that arrives in 2 000 pieces, drawn
// after every piece as the chat does; and, for comparison, reading the whole
// text again on every piece. Prints figures; asserts nothing.
//   cd ui && npx vitest bench --run chat/components/answer_stream.bench.tsx
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { bench, describe } from 'vitest';

import { AnswerBlocks, lexAnswer } from './answer_lexer';
import { AnswerMarkdown } from './AnswerMarkdown';

const ANSWER_CHARS = 200_000;
const PIECES = 2_000;

function section(n: number): string {
  return [
    `## Step ${n}: check the pump`,
    '',
    `Check the **suction pressure** and the *discharge head* of pump P-${n}; the flow is $Q = vA$ with \`v\` in m/s.`,
    '',
    '- Isolate the pump (LOTO) and confirm zero energy',
    '- [x] Inspect the coupling and the seal',
    '- [ ] Record the vibration in mm/s',
    '',
    '| Parameter | Limit | Unit |',
    '|---|--:|---|',
    `| Flow | ${100 + n} | m³/h |`,
    '| Vibration | 4.5 | mm/s |',
    '',
    '```text',
    `reading ${n}: 42.1`,
    '```',
    '',
    '> Safety first: permits before work.',
    '',
  ].join('\n');
}

function answer(): string {
  let text = '';
  for (let n = 1; text.length < ANSWER_CHARS; n++) text += section(n) + '\n';
  return text.slice(0, ANSWER_CHARS);
}

const TEXT = answer();
const SIZE = Math.ceil(TEXT.length / PIECES);

describe(`a ${TEXT.length}-character answer in ${PIECES} pieces`, () => {
  bench(
    'drawn after every piece (kept blocks, tail read again)',
    () => {
      const container = document.createElement('div');
      document.body.append(container);
      for (let end = SIZE; end < TEXT.length; end += SIZE) {
        act(() => render(<AnswerMarkdown text={TEXT.slice(0, end)} streaming />, container));
      }
      act(() => render(<AnswerMarkdown text={TEXT} streaming={false} />, container));
      act(() => render(null, container));
      container.remove();
    },
    { iterations: 2, warmupIterations: 0 },
  );

  bench(
    'blocks only (kept blocks, tail read again)',
    () => {
      const blocks = new AnswerBlocks();
      for (let end = SIZE; end < TEXT.length; end += SIZE) blocks.read(TEXT.slice(0, end), false);
      blocks.read(TEXT, true);
    },
    { iterations: 2, warmupIterations: 0 },
  );

  bench(
    'blocks only (whole text read again, on every tenth piece)',
    () => {
      for (let end = SIZE; end < TEXT.length; end += SIZE * 10) lexAnswer(TEXT.slice(0, end));
    },
    { iterations: 1, warmupIterations: 0 },
  );
});
