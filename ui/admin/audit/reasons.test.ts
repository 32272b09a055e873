import { describe, expect, it } from 'vitest';

import { cleanQuoted, reasonText } from './reasons';

const LONG = 'x'.repeat(250);

describe('the reason text of a question', () => {
  it.each<[string, string | null, string | null, string]>([
    ['no reason: the stage label', 'rate', null, 'Rate limit'],
    ['a blank reason: the stage label', 'limit', '   ', 'Token limit or budget'],
    ['no reason and no stage', null, '', '—'],
    ['an unknown stage reads as no stage', 'other', null, '—'],
    ['a block pattern', 'rules', 'block_pattern: 3', 'Code request — rule: no software code, scripts, macros or queries in any domain.'],
    ['a review pattern', 'classifier', 'review_pattern:1', 'Ambiguous wording — checked by the domain classifier'],
    ['outside the domain, cleaned', 'classifier', 'out:  asked about\n\tcricket  ', 'Outside the domain: asked about cricket'],
    ['outside the domain with nothing said', 'classifier', 'out:', 'Outside the domain: —'],
    ['outside the domain, cut to 200 characters', 'classifier', `out:${LONG}`, `Outside the domain: ${'x'.repeat(200)}`],
    ['a clarifying question', 'classifier', 'unclear: which  batch?', 'Clarifying question asked: which batch?'],
    ['the classifier failed', 'classifier', 'classifier_timeout', 'Domain check could not run (AI provider problem)'],
    ['emergency guidance only', 'classifier', 'emergency_guidance_only:', 'Emergency — only the site emergency guidance was shown'],
    [
      'emergency guidance for a question outside the domain',
      'classifier',
      'emergency_guidance_only: out: fire in   the canteen',
      'Emergency — only the site emergency guidance was shown (not answered: fire in the canteen)',
    ],
    [
      'emergency guidance when the check failed',
      'classifier',
      'emergency_guidance_only: classifier_error',
      'Emergency — only the site emergency guidance was shown (domain check could not run)',
    ],
    ['a mail draft', 'rules', 'mail_draft', 'Mail draft'],
    ['a mail that would approve', 'rules', 'mail_draft: mail_rule: approval', 'Mail draft refused — rule: a mail never approves, signs, certifies or releases a record.'],
    ['a mail that would change the rules', 'rules', 'mail_draft: mail_rule: instructions', 'Mail draft refused — rule: no attempts to change or reveal the assistant’s rules.'],
    ['a mail outside the domain', 'classifier', 'mail_draft: out: party  invitation', 'Mail draft refused: party invitation'],
    ['a mail that needs detail', 'classifier', 'mail_draft: unclear: to whom?', 'Mail draft — clarifying question asked: to whom?'],
    ['a mail still unclear', 'classifier', 'mail_draft: unclear_after_clarify: x', 'Mail draft refused — still unclear after the clarifying question'],
    ['a mail with another note, decoded', 'rules', 'mail_draft: note%20from%20QA', 'Mail draft — note from QA'],
    ['a mail with a percent sign that is no escape', 'rules', 'mail_draft: 100% yield', 'Mail draft — 100% yield'],
    ['a policy error', 'rules', 'policy_error', 'The domain policy could not be checked, so the question was refused (safety default).'],
    ['the user’s daily limit', 'limit', 'user_daily_limit', 'Daily token limit of the user reached'],
    ['the domain’s daily cap', 'limit', 'domain_daily_cap', 'Daily token cap of the domain reached'],
    ['the company’s daily cap', 'limit', 'client_daily_cap', 'Company daily token cap reached'],
    ['the company budget', 'limit', 'client_monthly_budget', 'Monthly AI budget reached (company)'],
    ['the domain budget', 'limit', 'domain_monthly_budget', 'Monthly AI budget reached (domain)'],
    ['the user budget', 'limit', 'user_monthly_budget', 'Monthly AI budget reached (user)'],
    ['the rate limit', 'rate', 'rate_limit', 'Too many questions in one minute'],
    ['no route', 'rules', 'no_route', 'AI not set up for this department'],
    ['no provider key', 'rules', 'provider_not_ready', 'AI provider key not ready'],
    ['emergency guidance first', 'classifier', 'emergency_guidance', 'Emergency — answered with the site emergency guidance first'],
    ['anything else: the stage label', 'rules', 'something_new', 'Domain rules'],
    ['anything else without a stage', null, 'something_new', '—'],
    ['a code with more after it is not the code', 'limit', 'rate_limitation', 'Token limit or budget'],
  ])('%s', (_name, stage, reason, text) => expect(reasonText(stage, reason)).toBe(text));

  it('cleans quoted parts to one line of at most 200 characters, counting characters rather than code units', () => {
    expect(cleanQuoted(' a \n\n b ')).toBe('a b');
    expect(cleanQuoted('\u00a0 ')).toBe('—');
    expect(cleanQuoted('👍'.repeat(201))).toBe('👍'.repeat(200));
  });
});
