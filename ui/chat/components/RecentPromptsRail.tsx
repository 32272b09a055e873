// The user's newest questions beside the chat, each offered again.
import type { RecentPrompt } from '../recent_prompts';
import { ASK_AGAIN_TITLE } from '../texts';

export type RecentPromptsState =
  | { kind: 'loading' }
  | { kind: 'failed'; message: string }
  | { kind: 'loaded'; prompts: readonly RecentPrompt[] };

export interface RecentPromptsRailProps {
  state: RecentPromptsState;
  onAskAgain: (text: string) => void;
  /** True while the chat cannot take a question. */
  disabled: boolean;
}

export function RecentPromptsRail({ state, onAskAgain, disabled }: RecentPromptsRailProps) {
  return (
    <aside class="chat__rail" aria-labelledby="recent-prompts-title" data-testid="recent-prompts">
      <h2 id="recent-prompts-title" class="chat__rail-title">
        Recent prompts
      </h2>
      {state.kind === 'loading' && <p class="muted">Loading your prompts…</p>}
      {state.kind === 'failed' && <p class="muted">{state.message}</p>}
      {state.kind === 'loaded' && state.prompts.length === 0 && <p class="muted">Your prompts will appear here.</p>}
      {state.kind === 'loaded' && state.prompts.length > 0 && (
        <ul class="chat__rail-list">
          {state.prompts.map((prompt) => (
            <li key={prompt.id} class="rail-prompt">
              <p class="rail-prompt__text">{prompt.text}</p>
              <button
                type="button"
                class="btn btn--ghost rail-prompt__again"
                title={ASK_AGAIN_TITLE}
                aria-label={`${ASK_AGAIN_TITLE}: ${prompt.text.slice(0, 80)}`}
                disabled={disabled}
                data-testid="ask-again"
                onClick={() => onAskAgain(prompt.text)}
              >
                Ask again
              </button>
            </li>
          ))}
        </ul>
      )}
    </aside>
  );
}
