// The conversation's turns in a box that keeps to its end while the reader is
// near it, so a growing answer stays in view without taking the reader away
// from text further up.
import { Component, type ComponentChildren } from 'preact';
import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';

import type { AssistantTurn, Turn } from '../conversation';
import { AssistantMessage, UserMessage } from './Messages';

/** How close to the end, in CSS pixels, the reader counts as following the answer. */
export const FOLLOW_DISTANCE_PX = 96;

interface TurnViewProps {
  turn: Turn;
  domainName: string | null;
  allowCopy: boolean;
  candidate: boolean;
  continueDisabled: boolean;
  onContinue: () => void;
}

/** One turn, drawn again only when it or what it shows changes. */
class TurnView extends Component<TurnViewProps> {
  override shouldComponentUpdate(next: TurnViewProps): boolean {
    const now = this.props;
    return (
      next.turn !== now.turn ||
      next.domainName !== now.domainName ||
      next.allowCopy !== now.allowCopy ||
      next.candidate !== now.candidate ||
      next.continueDisabled !== now.continueDisabled
    );
  }

  override render({ turn, domainName, allowCopy, candidate, continueDisabled, onContinue }: TurnViewProps) {
    if (turn.role === 'user') return <UserMessage turn={turn} />;
    return (
      <AssistantMessage
        turn={turn as AssistantTurn}
        domainName={domainName}
        allowCopy={allowCopy}
        onContinue={candidate ? onContinue : undefined}
        continueDisabled={continueDisabled}
      />
    );
  }
}

export interface MessageListProps {
  turns: readonly Turn[];
  domainName: string | null;
  allowCopy: boolean;
  /** The id of the answer that offers "Continue", if any. */
  continueTurnId: string | null;
  continueDisabled: boolean;
  onContinue: () => void;
  /** Shown when there are no turns. */
  empty: ComponentChildren;
}

export function MessageList(props: MessageListProps) {
  const box = useRef<HTMLDivElement>(null);
  const following = useRef(true);
  const frame = useRef<number | null>(null);
  const turnCount = useRef(props.turns.length);
  const onContinue = useRef(props.onContinue);
  onContinue.current = props.onContinue;
  const stableContinue = useRef(() => onContinue.current()).current;

  // A new question, or a new chat, follows the end again.
  if (props.turns.length !== turnCount.current) {
    if (props.turns.length > turnCount.current || props.turns.length === 0) following.current = true;
    turnCount.current = props.turns.length;
  }

  useLayoutEffect(() => {
    if (!following.current || frame.current !== null) return;
    // One write per frame, however many pieces of the answer arrived in it.
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      const element = box.current;
      if (element && following.current) element.scrollTop = element.scrollHeight;
    });
  });
  useEffect(() => () => {
    if (frame.current !== null) cancelAnimationFrame(frame.current);
  }, []);

  // When copying is not allowed, no part of an answer leaves through the clipboard,
  // also when the selection starts in a question.
  const onCopy = (event: ClipboardEvent) => {
    if (props.allowCopy) return;
    const selection = document.getSelection();
    const answers = box.current?.querySelectorAll('.message--assistant') ?? [];
    const target = event.target instanceof Node ? event.target : null;
    const touchesAnswer = [...answers].some(
      (answer) => (target !== null && answer.contains(target)) || (selection !== null && selection.containsNode(answer, true)),
    );
    if (touchesAnswer) event.preventDefault();
  };

  const onScroll = () => {
    const element = box.current;
    if (!element) return;
    following.current = element.scrollHeight - element.scrollTop - element.clientHeight <= FOLLOW_DISTANCE_PX;
  };

  return (
    <div
      ref={box}
      class="chat__messages"
      role="region"
      aria-label="Conversation"
      tabIndex={0}
      onScroll={onScroll}
      onCopy={onCopy}
      onCut={onCopy}
      data-testid="message-list"
    >
      {props.turns.length === 0 ? (
        <div class="chat__empty">{props.empty}</div>
      ) : (
        props.turns.map((turn) => (
          <TurnView
            key={turn.id}
            turn={turn}
            domainName={props.domainName}
            allowCopy={props.allowCopy}
            candidate={turn.id === props.continueTurnId}
            continueDisabled={props.continueDisabled}
            onContinue={stableContinue}
          />
        ))
      )}
    </div>
  );
}
