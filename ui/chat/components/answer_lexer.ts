// Reads an answer's Markdown into marked's tokens, with TeX math, and keeps
// the tokens of a growing answer: while it streams, only the tail from the
// last block on is read again, so every earlier block keeps its token and its
// source.
import { Marked, type Token, type TokenizerExtension } from 'marked';

export interface MathToken {
  type: 'math';
  raw: string;
  tex: string;
  display: boolean;
}

// "$$ … $$" starting a block, alone or over several lines.
const BLOCK_MATH = /^ {0,3}\$\$([\s\S]+?)\$\$[ \t]*(?:\n|$)/;
// "$$ … $$" inside a paragraph.
const INLINE_DISPLAY_MATH = /^\$\$((?:\\[\s\S]|[^\\$])+?)\$\$/;
// "$ … $": the opening "$" is not followed by a space, the closing one not
// preceded by a space nor followed by a digit, so amounts such as "$5 and $10"
// stay text.
const INLINE_MATH = /^\$(?!\s)((?:\\[\s\S]|[^\\$\n])+?)(?<!\s)\$(?!\d)/;

const blockMath: TokenizerExtension = {
  name: 'math',
  level: 'block',
  tokenizer(src) {
    const match = BLOCK_MATH.exec(src);
    if (!match || match[1]!.trim() === '') return undefined;
    return { type: 'math', raw: match[0], tex: match[1]!.trim(), display: true };
  },
};

const inlineMath: TokenizerExtension = {
  name: 'inlineMath',
  level: 'inline',
  start(src) {
    const index = src.indexOf('$');
    return index < 0 ? undefined : index;
  },
  tokenizer(src) {
    const display = INLINE_DISPLAY_MATH.exec(src);
    if (display && display[1]!.trim() !== '') return { type: 'math', raw: display[0], tex: display[1]!.trim(), display: true };
    const inline = INLINE_MATH.exec(src);
    if (inline) return { type: 'math', raw: inline[0], tex: inline[1]!, display: false };
    return undefined;
  },
};

const markdown = new Marked({ gfm: true, breaks: false, extensions: [blockMath, inlineMath] });

/** The top-level tokens of a Markdown text (line ends made LF). */
export function lexAnswer(text: string): Token[] {
  return markdown.lexer(text) as Token[];
}

export function normaliseLineEnds(text: string): string {
  return text.indexOf('\r') < 0 ? text : text.replace(/\r\n?/g, '\n');
}

/**
 * The blocks of one answer as it grows. `read` gives the top-level tokens of
 * the whole text: when the text only grew since the last call, the tokens
 * before the last block are kept as they were and only the rest is read
 * again; a finished text is read once as a whole, so constructs that join
 * blocks (a list that goes on after a blank line, link definitions) come out
 * exactly as in one reading.
 */
export class AnswerBlocks {
  private text = '';
  private kept: Token[] = [];
  private keptLength = 0;
  private tokens: Token[] = [];
  private finished = false;

  read(rawText: string, finished: boolean): Token[] {
    const text = normaliseLineEnds(rawText);
    if (text === this.text && finished === this.finished) return this.tokens;
    if (finished) {
      this.reset(text, true);
      this.tokens = lexAnswer(text);
      return this.tokens;
    }
    if (!text.startsWith(this.text) || this.finished) this.reset(text, false);
    const tail = lexAnswer(text.slice(this.keptLength));
    this.text = text;
    // Everything before the last block that is not blank space is final.
    let last = tail.length - 1;
    while (last > 0 && tail[last]!.type === 'space') last -= 1;
    // A kept block must be exactly its piece of the text, so the next reading
    // starts where it ends.
    let keep = 0;
    while (keep < last && text.startsWith(tail[keep]!.raw, this.keptLength)) {
      this.kept.push(tail[keep]!);
      this.keptLength += tail[keep]!.raw.length;
      keep += 1;
    }
    this.tokens = [...this.kept, ...tail.slice(keep)];
    return this.tokens;
  }

  private reset(text: string, finished: boolean): void {
    this.text = text;
    this.finished = finished;
    this.kept = [];
    this.keptLength = 0;
  }
}
