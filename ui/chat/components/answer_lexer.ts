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

const PREFIX_PROBE_CHARS = 256;

/**
 * Whether `text` is `before` with more at its end. An answer only grows at its
 * end, so comparing the ends of the old text (rather than all of it on every
 * piece) tells a grown answer from a replaced one; the finished answer is read
 * again as a whole in any case.
 */
function grewFrom(text: string, before: string): boolean {
  if (text.length < before.length) return false;
  if (before.length <= 2 * PREFIX_PROBE_CHARS) return text.startsWith(before);
  const tailStart = before.length - PREFIX_PROBE_CHARS;
  return text.startsWith(before.slice(0, PREFIX_PROBE_CHARS)) && text.startsWith(before.slice(tailStart), tailStart);
}

/** The blocks of an answer: the finished ones, then those still being written. */
export interface BlockView {
  /**
   * The finished blocks are the first `keptCount` of `kept`. While the answer
   * grows the same array only gains blocks at its end, so a part of it that
   * was read once stays as it was; a new array means everything may differ.
   */
  kept: readonly Token[];
  keptCount: number;
  /** The blocks from the last one that is not blank space on. */
  tail: readonly Token[];
}

/**
 * The blocks of one answer as it grows. When the text only grew since the
 * last reading, the blocks before the last one are kept as they were and only
 * the rest is read again; a finished text is read once as a whole, so
 * constructs that join blocks (a list that goes on after a blank line, link
 * definitions) come out exactly as in one reading. Nothing is copied per
 * reading, as an answer can hold tens of thousands of blocks.
 */
export class AnswerBlocks {
  private text = '';
  private kept: Token[] = [];
  private keptLength = 0;
  private view: BlockView = { kept: this.kept, keptCount: 0, tail: [] };
  private finished = false;

  read(rawText: string, finished: boolean): BlockView {
    const text = normaliseLineEnds(rawText);
    if (text === this.text && finished === this.finished) return this.view;
    if (finished) {
      const blocks = lexAnswer(text);
      // Blocks that come out as they were kept while the answer grew stay
      // the same objects in the same array, so what was drawn of them stays.
      let same = 0;
      // Link definitions change how earlier blocks read: then all is drawn anew.
      const links = (blocks as Token[] & { links?: Record<string, unknown> }).links;
      const grown = !this.finished && grewFrom(text, this.text) && (!links || Object.keys(links).length === 0);
      while (grown && same < this.kept.length && same < blocks.length && blocks[same]!.raw === this.kept[same]!.raw) same += 1;
      if (grown && same === this.kept.length) {
        for (let i = same; i < blocks.length; i++) this.kept.push(blocks[i]!);
        const kept = this.kept;
        this.reset(text, true);
        this.kept = kept;
      } else {
        this.reset(text, true);
        this.kept = blocks;
      }
      this.keptLength = text.length;
      this.view = { kept: this.kept, keptCount: this.kept.length, tail: [] };
      return this.view;
    }
    if (this.finished || !grewFrom(text, this.text)) this.reset(text, false);
    const tail = lexAnswer(text.slice(this.keptLength));
    this.text = text;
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
    this.view = { kept: this.kept, keptCount: this.kept.length, tail: tail.slice(keep) };
    return this.view;
  }

  private reset(text: string, finished: boolean): void {
    this.text = text;
    this.finished = finished;
    this.kept = [];
    this.keptLength = 0;
  }
}

/** All blocks of a view, in order (a copy: for tests and small answers). */
export function allBlocks(view: BlockView): Token[] {
  return [...view.kept.slice(0, view.keptCount), ...view.tail];
}
