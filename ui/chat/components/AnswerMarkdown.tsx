// An answer's Markdown as Preact elements. Nothing of the answer is handed to
// the web view as HTML: raw HTML is left out, links are their text and are
// never followed, pictures are their alternative text in square brackets.
// Blocks that are finished keep their rendering while the answer grows; only
// the block being written is drawn again.
import { Component, type ComponentChildren } from 'preact';
import { useRef } from 'preact/hooks';
import type { Token, Tokens } from 'marked';

import { AnswerBlocks, type MathToken } from './answer_lexer';
import { MathText } from './MathText';
import { MermaidDiagram } from './MermaidDiagram';
import { decodeEntities } from './text_entities';

/** The language of the block that carries a file description; the file chip stands for it. */
const EXPORT_FENCE_LANGUAGE = 'corvane-export';
const CLOSING_FENCE = /\n[ \t]*(`{3,}|~{3,})[ \t]*\n*$/;

function inline(tokens: readonly Token[] | undefined): ComponentChildren {
  if (!tokens) return null;
  return tokens.map((token, index) => <InlineToken key={index} token={token} />);
}

function InlineToken({ token }: { token: Token }): ComponentChildren {
  switch (token.type) {
    case 'text':
      return token.tokens ? inline(token.tokens) : decodeEntities(token.text);
    case 'escape':
      return token.text;
    case 'strong':
      return <strong>{inline(token.tokens)}</strong>;
    case 'em':
      return <em>{inline(token.tokens)}</em>;
    case 'del':
      return <del>{inline(token.tokens)}</del>;
    case 'codespan':
      return <code class="answer__codespan">{token.text}</code>;
    case 'br':
      return <br />;
    case 'link':
      // A link's text only: the answer cannot send the reader anywhere.
      return <span class="answer__link-text">{inline(token.tokens)}</span>;
    case 'image':
      return `[${decodeEntities(token.text)}]`;
    case 'checkbox':
      return null;
    case 'math':
      return <MathText tex={(token as unknown as MathToken).tex} display={(token as unknown as MathToken).display} />;
    case 'html':
    default:
      // Raw HTML and anything unknown is left out.
      return null;
  }
}

function ListItem({ item, live }: { item: Tokens.ListItem; live: boolean }) {
  const content = item.tokens.map((token, index) => <BlockToken key={index} token={token} live={live} />);
  if (!item.task) return <li>{content}</li>;
  return (
    <li class="answer__task">
      <input type="checkbox" checked={item.checked === true} disabled aria-label={item.checked ? 'Done' : 'Not done'} />{' '}
      {content}
    </li>
  );
}

function Table({ token }: { token: Tokens.Table }) {
  const align = (a: Tokens.TableCell['align']) => (a ? { textAlign: a } : undefined);
  return (
    <div class="table-wrap answer__table" role="region" aria-label="Table" tabIndex={0}>
      <table class="table">
        <thead>
          <tr>
            {token.header.map((cell, index) => (
              <th key={index} scope="col" style={align(cell.align)}>
                {inline(cell.tokens)}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {token.rows.map((row, r) => (
            <tr key={r}>
              {row.map((cell, c) => (
                <td key={c} style={align(cell.align)}>
                  {inline(cell.tokens)}
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

function CodeBlock({ token, live }: { token: Tokens.Code; live: boolean }) {
  const language = (token.lang ?? '').trim().split(/\s+/)[0]!.toLowerCase();
  if (language === EXPORT_FENCE_LANGUAGE) return null;
  if (language === 'mermaid') {
    return <MermaidDiagram code={token.text} complete={!live || CLOSING_FENCE.test(token.raw)} />;
  }
  return (
    <div class="answer__code-block">
      {language && <div class="answer__code-lang">{language}</div>}
      {/* A long line scrolls sideways: the block takes the focus so the keyboard can scroll it. */}
      <pre class="answer__code" role="region" aria-label={language ? `${language} code` : 'Code'} tabIndex={0}>
        <code>{token.text}</code>
      </pre>
    </div>
  );
}

/** One block; `live` is true for the block still being written (and for what it holds). */
function BlockToken({ token, live }: { token: Token; live: boolean }): ComponentChildren {
  switch (token.type) {
    case 'heading': {
      const Tag = `h${Math.min(6, token.depth + 2)}` as 'h3';
      return <Tag class={`answer__h answer__h${token.depth}`}>{inline(token.tokens)}</Tag>;
    }
    case 'paragraph':
      return <p>{inline(token.tokens)}</p>;
    case 'text':
      // The text of a tight list item.
      return token.tokens ? inline(token.tokens) : decodeEntities(token.text);
    case 'code':
      return <CodeBlock token={token as Tokens.Code} live={live} />;
    case 'blockquote':
      return (
        <blockquote>
          {token.tokens?.map((child, index, all) => (
            <BlockToken key={index} token={child} live={live && index === all.length - 1} />
          ))}
        </blockquote>
      );
    case 'list': {
      const list = token as Tokens.List;
      // Only the last item of a list being written can still grow.
      const items = list.items.map((item, index) => (
        <ListItem key={index} item={item} live={live && index === list.items.length - 1} />
      ));
      if (!list.ordered) return <ul class={list.items.some((i) => i.task) ? 'answer__tasks' : undefined}>{items}</ul>;
      return <ol start={typeof list.start === 'number' && list.start !== 1 ? list.start : undefined}>{items}</ol>;
    }
    case 'table':
      return <Table token={token as Tokens.Table} />;
    case 'hr':
      return <hr />;
    case 'math':
      return (
        <div class="answer__math-block">
          <MathText tex={(token as unknown as MathToken).tex} display />
        </div>
      );
    case 'space':
    case 'def':
    case 'html':
    default:
      return null;
  }
}

interface BlockProps {
  token: Token;
  live: boolean;
}

/** A block drawn again only when its source changes or it stops being written. */
class Block extends Component<BlockProps> {
  override shouldComponentUpdate(next: BlockProps): boolean {
    const now = this.props;
    return next.token.raw !== now.token.raw || next.token.type !== now.token.type || next.live !== now.live;
  }

  override render({ token, live }: BlockProps) {
    return <BlockToken token={token} live={live} />;
  }
}

/** How many finished blocks are drawn as one group; a group is compared, not each of its blocks. */
const GROUP_BLOCKS = 64;

interface GroupProps {
  source: readonly Token[];
  start: number;
  end: number;
}

/**
 * Finished blocks `start` to `end` of `source`. While an answer grows its
 * array of finished blocks only gains blocks at its end, so a group with the
 * same array and bounds is the same.
 */
class Group extends Component<GroupProps> {
  override shouldComponentUpdate(next: GroupProps): boolean {
    const now = this.props;
    return next.source !== now.source || next.start !== now.start || next.end !== now.end;
  }

  override render({ source, start, end }: GroupProps) {
    const blocks: ComponentChildren[] = [];
    for (let i = start; i < end; i++) {
      const token = source[i]!;
      if (token.type !== 'space') blocks.push(<Block key={i} token={token} live={false} />);
    }
    // A real element, so that placing a block never has to search the whole answer.
    return <div class="answer__group">{blocks}</div>;
  }
}

export interface AnswerMarkdownProps {
  text: string;
  /** True while the answer is still being written. */
  streaming: boolean;
}

export function AnswerMarkdown({ text, streaming }: AnswerMarkdownProps) {
  const blocks = useRef<AnswerBlocks | null>(null);
  blocks.current ??= new AnswerBlocks();
  const view = blocks.current.read(text, !streaming);
  const groups: ComponentChildren[] = [];
  for (let start = 0; start < view.keptCount; start += GROUP_BLOCKS) {
    groups.push(<Group key={start} source={view.kept} start={start} end={Math.min(view.keptCount, start + GROUP_BLOCKS)} />);
  }
  let last = view.tail.length - 1;
  while (last > 0 && view.tail[last]!.type === 'space') last -= 1;
  return (
    <div class="answer__markdown">
      {groups}
      {view.tail.map((token, index) =>
        token.type === 'space' ? null : (
          <Block key={`tail-${view.keptCount + index}`} token={token} live={streaming && index === last} />
        ),
      )}
    </div>
  );
}
