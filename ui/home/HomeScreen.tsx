// Home: a greeting and six cards. The notice, today's usage, the newest
// prompts and the domain's policy are read together; each card that cannot
// be read shows its empty text, the others are not held up.
import { useEffect, useMemo, useState } from 'preact/hooks';

import { useAppState } from '../app/hooks';
import { isAdministrator, navigate } from '../app/routes';
import { appStore } from '../app/state';
import { domainView } from '../catalogue/catalogue';
import { chatActions, type ChatActions } from '../chat/actions';
import { QuickCreateCards } from '../chat/components/QuickCreate';
import { domainInUse, type Usage } from '../chat/conversation';
import { cataloguePolicy, type DomainPolicy } from '../chat/domains';
import { offeredCards, startQuickCreate } from '../chat/quick_create';
import type { RecentPrompt } from '../chat/recent_prompts';
import { Button } from '../design';
import { serverHomeReads, type HomeReads, type Notice } from './reads';
import {
  ASK_AGAIN_TITLE,
  newChatLine,
  NOTICE_EMPTY,
  PROMPTS_EMPTY,
  QUICK_CREATE_EMPTY,
  tipText,
  tipTitle,
  USAGE_EMPTY,
  usageCard,
  welcome,
} from './texts';
import '../chat/chat.css';
import './home.css';

export interface HomeScreenProps {
  reads?: HomeReads;
  actions?: ChatActions;
}

/** A card's read: under way, or its answer (null also when it failed). */
type Loaded<T> = { state: 'loading' } | { state: 'done'; value: T | null };

const LOADING = { state: 'loading' } as const;

/** Runs `read` whenever `key` changes; a failure gives null, and an answer for an older key is dropped. */
function useRead<T>(key: string | null, read: () => Promise<T | null>): Loaded<T> {
  const [loaded, setLoaded] = useState<{ key: string | null; value: Loaded<T> }>({ key: null, value: LOADING });
  useEffect(() => {
    if (key === null) return undefined;
    let current = true;
    setLoaded({ key, value: LOADING });
    Promise.resolve()
      .then(read)
      .then(
        (value) => current && setLoaded({ key, value: { state: 'done', value } }),
        () => current && setLoaded({ key, value: { state: 'done', value: null } }),
      );
    return () => {
      current = false;
    };
    // `read` is rebuilt each render from the same inputs as `key`.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  if (key === null) return { state: 'done', value: null };
  return loaded.key === key ? loaded.value : LOADING;
}

function Card({ id, title, children }: { id: string; title: string; children: preact.ComponentChildren }) {
  return (
    <section class="card home__card" aria-labelledby={`home-${id}`} data-testid={`home-${id}`}>
      <h2 id={`home-${id}`}>{title}</h2>
      {children}
    </section>
  );
}

function Waiting() {
  return <p class="muted home__waiting">Loading…</p>;
}

export function HomeScreen({ reads = serverHomeReads, actions = chatActions }: HomeScreenProps) {
  const profile = useAppState((s) => s.profile);
  const chat = useAppState((s) => s.chat);
  const administrator = isAdministrator(profile?.role);
  const domainId = domainInUse({ profile, chat });
  const profileKey = profile?.id ?? null;
  const domainKey = profileKey === null ? null : `${profileKey}|${domainId ?? ''}`;

  const notice = useRead<Notice>(profileKey, () => reads.notice());
  const prompts = useRead<RecentPrompt[]>(profileKey, () => reads.recentPrompts(profileKey!));
  const usage = useRead(domainKey, () => (domainId === null ? Promise.resolve(null) : reads.usage(administrator ? domainId : null)));
  const policy = useRead<DomainPolicy>(domainKey, () =>
    domainId === null ? Promise.resolve(null) : reads.policy(domainId).catch(() => cataloguePolicy(domainId)),
  );

  const fallback = cataloguePolicy(domainId);
  const shownPolicy = (policy.state === 'done' ? policy.value : null) ?? fallback;
  const domainName = shownPolicy?.name ?? domainView(domainId)?.name ?? null;
  const exports = shownPolicy?.exports ?? [];
  const cards = useMemo(() => offeredCards(exports, administrator), [exports.join(','), administrator]);
  const example = domainView(domainId)?.examples[0] ?? null;

  if (!profile) return null;

  return (
    <section class="home" aria-labelledby="home-title" data-screen="home">
      <h1 id="home-title" class="page-title">
        {welcome(profile.displayName)}
      </h1>
      <div class="home__cards">
        <Card id="new-chat" title="Start a new chat">
          <p>{newChatLine(domainName, administrator)}</p>
          <div class="row">
            <Button
              kind="primary"
              data-testid="home-start-chat"
              disabled={chat.streaming}
              onClick={() => {
                actions.newChat();
                navigate('chat');
              }}
            >
              Start a new chat
            </Button>
          </div>
        </Card>

        <section class="card home__card home__card--wide" aria-label="Quick Create" data-testid="home-quick-create">
          {!administrator && exports.length === 0 && (
            <>
              <h2>Quick Create</h2>
              <p class="muted">{QUICK_CREATE_EMPTY}</p>
            </>
          )}
          <QuickCreateCards
            cards={administrator || exports.length > 0 ? cards : []}
            disabled={chat.streaming}
            onStart={(card, values) => void startQuickCreate(card, values, exports, { store: appStore, actions })}
          />
        </section>

        <Card id="usage" title="Today’s usage">
          <UsageBody loaded={usage} />
        </Card>

        <Card id="notice" title="Notice from Admin">
          {notice.state === 'loading' ? (
            <Waiting />
          ) : notice.value ? (
            <>
              <h3 class="home__notice-title">{notice.value.title}</h3>
              <p class="home__notice-body">{notice.value.body}</p>
            </>
          ) : (
            <p class="muted">{NOTICE_EMPTY}</p>
          )}
        </Card>

        <Card id="prompts" title="Recent prompts">
          {prompts.state === 'loading' ? (
            <Waiting />
          ) : prompts.value && prompts.value.length > 0 ? (
            <ul class="home__prompts">
              {prompts.value.map((prompt) => (
                <li key={prompt.id} class="home__prompt">
                  <p class="home__prompt-text">{prompt.text}</p>
                  <button
                    type="button"
                    class="btn btn--ghost"
                    title={ASK_AGAIN_TITLE}
                    aria-label={`${ASK_AGAIN_TITLE}: ${prompt.text.slice(0, 80)}`}
                    data-testid="home-ask-again"
                    onClick={() => actions.reusePrompt(prompt.text, { fromHistory: true })}
                  >
                    Ask again
                  </button>
                </li>
              ))}
            </ul>
          ) : (
            <p class="muted">{PROMPTS_EMPTY}</p>
          )}
        </Card>

        <Card id="tip" title={tipTitle(domainName)}>
          <p>{tipText(example)}</p>
        </Card>
      </div>
    </section>
  );
}

function UsageBody({ loaded }: { loaded: Loaded<Usage> }) {
  if (loaded.state === 'loading') return <Waiting />;
  const card = usageCard(loaded.value);
  if (!card) return <p class="muted">{USAGE_EMPTY}</p>;
  return (
    <div class="home__usage">
      <p class="home__usage-left">
        <span class="home__usage-number" data-testid="home-tokens-left">
          {card.left}
        </span>{' '}
        tokens left today
      </p>
      <div
        class={`home__meter${card.percent >= 100 ? ' home__meter--full' : card.percent >= 80 ? ' home__meter--high' : ''}`}
        role="meter"
        aria-label="Today’s AI tokens used"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={card.percent}
      >
        <div class="home__meter-fill" style={{ width: `${card.percent}%` }} />
      </div>
      <p class="muted home__usage-line" data-testid="home-usage-line">
        {card.line}
      </p>
    </div>
  );
}
