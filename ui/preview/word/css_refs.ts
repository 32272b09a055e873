// The places where CSS text can make the browser fetch something: url() in all
// its spellings, the strings of image-set(), image(), cross-fade() and src(),
// and @import. The text is read the way a browser tokenizes it (comments,
// strings and escapes), so obfuscated forms are seen as what they mean.

/** One CSS token that refers to a resource, with where it sits in the text. */
export interface CssReference {
  kind: 'url' | 'string-ref' | 'import';
  /** The resource address as the browser reads it (escapes decoded). */
  value: string;
  /** The span of text to replace to drop the reference: the whole url(…), image-set(…) or @import rule. */
  start: number;
  end: number;
}

type Token =
  | { type: 'url'; value: string; start: number; end: number }
  | { type: 'function'; name: string; start: number; end: number }
  | { type: 'string'; value: string; start: number; end: number }
  | { type: 'at'; name: string; start: number; end: number }
  | { type: 'open' | 'close' | 'semicolon' | 'block-open' | 'block-close' | 'other'; start: number; end: number };

const isHex = (c: string): boolean => /^[0-9a-fA-F]$/.test(c);
const isSpace = (c: string): boolean => c === ' ' || c === '\t' || c === '\n' || c === '\r' || c === '\f';
const isNameStart = (c: string): boolean => /^[A-Za-z_]$/.test(c) || (c !== '' && c.charCodeAt(0) >= 0x80);
const isName = (c: string): boolean => isNameStart(c) || /^[0-9-]$/.test(c);

class Tokenizer {
  private pos = 0;
  constructor(private readonly text: string) {}

  private at(offset = 0): string {
    return this.text.charAt(this.pos + offset);
  }

  private validEscape(offset = 0): boolean {
    return this.at(offset) === '\\' && this.at(offset + 1) !== '\n' && this.at(offset + 1) !== '\r' && this.at(offset + 1) !== '\f' &&
      this.pos + offset + 1 < this.text.length;
  }

  /** After a backslash: a hex code point (up to 6 digits and one white space) or the next character. */
  private escape(): string {
    const c = this.at();
    if (c === '') return '\uFFFD';
    if (isHex(c)) {
      let hex = '';
      while (hex.length < 6 && isHex(this.at())) hex += this.text[this.pos++];
      if (this.at() === '\r' && this.at(1) === '\n') this.pos += 2;
      else if (isSpace(this.at())) this.pos++;
      const code = parseInt(hex, 16);
      return code === 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff) ? '\uFFFD' : String.fromCodePoint(code);
    }
    this.pos += c.length;
    return c;
  }

  private startsIdent(offset = 0): boolean {
    const c = this.at(offset);
    if (c === '-') return isNameStart(this.at(offset + 1)) || this.at(offset + 1) === '-' || this.validEscape(offset + 1);
    return isNameStart(c) || this.validEscape(offset);
  }

  private name(): string {
    let out = '';
    for (;;) {
      const c = this.at();
      if (isName(c)) {
        out += c;
        this.pos++;
      } else if (this.validEscape()) {
        this.pos++;
        out += this.escape();
      } else {
        return out;
      }
    }
  }

  private string(quote: string): string {
    let out = '';
    for (;;) {
      const c = this.at();
      if (c === '' || c === quote) {
        this.pos++;
        return out;
      }
      // An unescaped line break ends a bad string; what it held is still looked at.
      if (c === '\n' || c === '\r' || c === '\f') return out;
      this.pos++;
      if (c === '\\') {
        const next = this.at();
        if (next === '') continue;
        if (next === '\n' || next === '\f') this.pos++;
        else if (next === '\r') this.pos += this.at(1) === '\n' ? 2 : 1;
        else out += this.escape();
      } else {
        out += c;
      }
    }
  }

  /** An unquoted url( … ); a bad url still reports what it held. */
  private url(): string {
    while (isSpace(this.at())) this.pos++;
    let out = '';
    for (;;) {
      const c = this.at();
      if (c === '' || c === ')') {
        this.pos++;
        return out.trim();
      }
      this.pos++;
      if (c === '\\' && this.at() !== '\n') out += this.escape();
      else out += c;
    }
  }

  *tokens(): Generator<Token> {
    const text = this.text;
    while (this.pos < text.length) {
      const start = this.pos;
      const c = this.at();
      if (c === '/' && this.at(1) === '*') {
        const close = text.indexOf('*/', this.pos + 2);
        this.pos = close < 0 ? text.length : close + 2;
        continue;
      }
      if (c === '"' || c === "'") {
        this.pos++;
        const value = this.string(c);
        yield { type: 'string', value, start, end: this.pos };
        continue;
      }
      if (c === '@' && this.startsIdent(1)) {
        this.pos++;
        yield { type: 'at', name: this.name().toLowerCase(), start, end: this.pos };
        continue;
      }
      if (this.startsIdent()) {
        const name = this.name().toLowerCase();
        if (this.at() === '(') {
          this.pos++;
          if (name === 'url') {
            let look = this.pos;
            while (isSpace(text.charAt(look))) look++;
            const q = text.charAt(look);
            if (q !== '"' && q !== "'") {
              const value = this.url();
              yield { type: 'url', value, start, end: this.pos };
              continue;
            }
          }
          yield { type: 'function', name, start, end: this.pos };
        }
        continue;
      }
      this.pos++;
      const type = c === '(' ? 'open' : c === ')' ? 'close' : c === ';' ? 'semicolon' : c === '{' ? 'block-open' : c === '}' ? 'block-close' : 'other';
      if (c === '\\' && this.pos < text.length) this.pos++;
      yield { type, start, end: this.pos };
    }
  }
}

/** Functions whose string arguments are resource addresses (with or without a vendor prefix). */
const stringUrlFunctions = new Set(['url', 'src', 'image-set', 'image', 'cross-fade']);

function baseFunctionName(name: string): string {
  return name.replace(/^-[a-z]+-/, '');
}

/** Every reference to a resource in a piece of CSS, in order. */
export function cssReferences(css: string): CssReference[] {
  // Every reference needs a function's "(" or an at-rule's "@", written as such (an escaped one is no syntax).
  if (!css.includes('(') && !css.includes('@')) return [];
  const text = css.replace(/\0/g, '\uFFFD');
  const refs: CssReference[] = [];
  // Open functions: name and where they start; plain parentheses are null.
  const stack: ({ name: string; start: number } | null)[] = [];
  let importRule: { start: number; value: string | null } | null = null;
  const closeImport = (end: number): void => {
    if (importRule) refs.push({ kind: 'import', value: importRule.value ?? '', start: importRule.start, end });
    importRule = null;
  };
  const innermostUrlFunction = (): { name: string; start: number } | null => {
    for (let i = stack.length - 1; i >= 0; i--) {
      const f = stack[i];
      if (f && stringUrlFunctions.has(baseFunctionName(f.name))) return f;
    }
    return null;
  };
  // The outermost open function that takes addresses: dropping it drops them all.
  const outermostUrlFunction = (): { name: string; start: number } | null =>
    stack.find((f) => f !== null && stringUrlFunctions.has(baseFunctionName(f.name))) ?? null;
  const pendingFunctionRefs = new Map<number, CssReference[]>();

  for (const token of new Tokenizer(text).tokens()) {
    switch (token.type) {
      case 'at':
        if (token.name === 'import') {
          closeImport(token.start);
          importRule = { start: token.start, value: null };
        }
        break;
      case 'semicolon':
        if (stack.length === 0) closeImport(token.end);
        break;
      case 'block-open':
      case 'block-close':
        closeImport(token.start);
        stack.length = 0;
        break;
      case 'function':
        stack.push({ name: token.name, start: token.start });
        break;
      case 'open':
        stack.push(null);
        break;
      case 'close': {
        const f = stack.pop();
        if (f) {
          const held = pendingFunctionRefs.get(f.start);
          if (held) {
            pendingFunctionRefs.delete(f.start);
            for (const r of held) refs.push({ ...r, start: f.start, end: token.end });
          }
        }
        break;
      }
      case 'url': {
        if (importRule && importRule.value === null) importRule.value = token.value;
        const outer = outermostUrlFunction();
        const ref: CssReference = { kind: 'url', value: token.value, start: token.start, end: token.end };
        if (outer) addPending(pendingFunctionRefs, outer.start, ref);
        else refs.push(ref);
        break;
      }
      case 'string': {
        const inner = innermostUrlFunction();
        if (importRule && importRule.value === null && stack.length === 0) importRule.value = token.value;
        if (inner) {
          const outer = outermostUrlFunction()!;
          addPending(pendingFunctionRefs, outer.start, { kind: 'string-ref', value: token.value, start: token.start, end: token.end });
        }
        break;
      }
      default:
        break;
    }
  }
  // Functions left open at the end of the text run to its end.
  for (const [start, held] of pendingFunctionRefs) for (const r of held) refs.push({ ...r, start, end: text.length });
  closeImport(text.length);
  return refs.sort((a, b) => a.start - b.start);
}

function addPending(map: Map<number, CssReference[]>, key: number, ref: CssReference): void {
  const list = map.get(key);
  if (list) list.push(ref);
  else map.set(key, [ref]);
}
