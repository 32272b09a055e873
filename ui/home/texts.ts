// The words of Home that follow rules: the greeting, the new-chat line, the
// usage card and the tip.

import { groupThousands } from '../documents/extract/extraction';
import type { Usage } from '../chat/conversation';
import { usedPercent } from '../chat/usage';

export const QUICK_CREATE_EMPTY = 'Quick Create shows the outputs your domain allows.';
export const USAGE_EMPTY = 'Your daily AI allowance appears here once you work in a domain.';
export const NOTICE_EMPTY = 'No notices right now.';
export const PROMPTS_EMPTY = 'Your recent prompts will appear here.';
export const ASK_AGAIN_TITLE = 'Ask again: opens the chat with this text';
export const TIP_FALLBACK = 'Be specific: name the document, the equipment or the process, and the output you need.';

export function welcome(displayName: string): string {
  return `Welcome, ${displayName}`;
}

/** The line of "Start a new chat": a user's domain, or any enabled domain for administrators. */
export function newChatLine(domainName: string | null, administrator: boolean): string {
  if (administrator) return 'Ask a question in any enabled domain.';
  return `Ask about ${domainName ?? 'your department’s'} work: drafts, checklists, explanations and more.`;
}

export interface UsageCard {
  left: string;
  /** Percent of the day's tokens used, 0 to 100. */
  percent: number;
  line: string;
}

/** The usage card's figures; null without a daily limit. */
export function usageCard(usage: Usage | null): UsageCard | null {
  if (usage === null || usage.dailyLimit === null) return null;
  const limit = usage.dailyLimit;
  const left = usage.tokensLeft ?? Math.max(0, limit - usage.tokensUsed);
  return {
    left: groupThousands(left),
    percent: usedPercent(limit, left),
    line: `${groupThousands(usage.tokensUsed)} / ${groupThousands(limit)} · resets at midnight`,
  };
}

export function tipTitle(domainName: string | null): string {
  return domainName === null ? 'Tip' : `Tip for ${domainName}`;
}

export function tipText(example: string | null): string {
  return example ? `Try: “${example}”` : TIP_FALLBACK;
}
