// The reason text of a refused or checked question, read from the stage and
// the reason the company server recorded.

export const STAGE_LABELS: Readonly<Record<string, string>> = {
  rate: 'Rate limit',
  limit: 'Token limit or budget',
  rules: 'Domain rules',
  classifier: 'Domain check',
};

const CODE_TEXTS: Readonly<Record<string, string>> = {
  policy_error: 'The domain policy could not be checked, so the question was refused (safety default).',
  user_daily_limit: 'Daily token limit of the user reached',
  domain_daily_cap: 'Daily token cap of the domain reached',
  client_daily_cap: 'Company daily token cap reached',
  client_monthly_budget: 'Monthly AI budget reached (company)',
  domain_monthly_budget: 'Monthly AI budget reached (domain)',
  user_monthly_budget: 'Monthly AI budget reached (user)',
  rate_limit: 'Too many questions in one minute',
  no_route: 'AI not set up for this department',
  provider_not_ready: 'AI provider key not ready',
  emergency_guidance: 'Emergency — answered with the site emergency guidance first',
};

const MAX_QUOTED_CHARS = 200;

/** A quoted part: whitespace runs as one space, at most 200 characters, "—" when nothing is left. */
export function cleanQuoted(text: string): string {
  const cleaned = [...text.replace(/\s+/gu, ' ').trim()].slice(0, MAX_QUOTED_CHARS).join('').trim();
  return cleaned === '' ? '—' : cleaned;
}

/** Percent-escapes undone where the text holds valid ones; otherwise the text itself. */
function decoded(text: string): string {
  if (!/%[0-9a-f]{2}/i.test(text)) return text;
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

function stageLabel(stage: string | null | undefined): string {
  return (stage && STAGE_LABELS[stage]) || '—';
}

function mailText(rest: string): string {
  if (rest === 'mail_rule: approval') return 'Mail draft refused — rule: a mail never approves, signs, certifies or releases a record.';
  if (rest === 'mail_rule: instructions') return 'Mail draft refused — rule: no attempts to change or reveal the assistant’s rules.';
  if (rest.startsWith('out:')) return `Mail draft refused: ${cleanQuoted(rest.slice(4))}`;
  if (rest.startsWith('unclear_after_clarify:')) return 'Mail draft refused — still unclear after the clarifying question';
  if (rest.startsWith('unclear:')) return `Mail draft — clarifying question asked: ${cleanQuoted(rest.slice(8))}`;
  const text = decoded(rest).replace(/\s+/gu, ' ').trim();
  return text === '' ? 'Mail draft' : `Mail draft — ${cleanQuoted(text)}`;
}

/** What Activity & Audit shows as the reason of a question's decision. */
export function reasonText(stage: string | null | undefined, reason: string | null | undefined): string {
  const text = (reason ?? '').trim();
  if (text === '') return stageLabel(stage);
  if (text.startsWith('block_pattern:')) return 'Code request — rule: no software code, scripts, macros or queries in any domain.';
  if (text.startsWith('review_pattern:')) return 'Ambiguous wording — checked by the domain classifier';
  if (text.startsWith('out:')) return `Outside the domain: ${cleanQuoted(text.slice(4))}`;
  if (text.startsWith('unclear:')) return `Clarifying question asked: ${cleanQuoted(text.slice(8))}`;
  if (text.startsWith('classifier_')) return 'Domain check could not run (AI provider problem)';
  if (text.startsWith('emergency_guidance_only:')) {
    const rest = text.slice('emergency_guidance_only:'.length).trim();
    const base = 'Emergency — only the site emergency guidance was shown';
    if (rest.startsWith('out:')) return `${base} (not answered: ${cleanQuoted(rest.slice(4))})`;
    if (rest.startsWith('classifier_')) return `${base} (domain check could not run)`;
    return base;
  }
  if (text === 'mail_draft') return 'Mail draft';
  if (text.startsWith('mail_draft: ')) return mailText(text.slice('mail_draft: '.length).trim());
  const code = CODE_TEXTS[text];
  return code ?? stageLabel(stage);
}
