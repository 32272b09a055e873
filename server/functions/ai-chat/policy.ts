// A domain's answer policy: the rule stage that refuses without asking any
// model, the classifier's question and how its verdict is read, and the
// instructions the answering model works under.

export interface DomainPolicy {
  name: string;
  users?: string;
  inScope: string[];
  outScope: string[];
  specialRules?: string;
  noCode: boolean;
  allowFormulas: boolean;
  exports: string[];
  blockPatterns: RegExp[];
  reviewPatterns: RegExp[];
  refusal: string;
}

export interface Verdict {
  decision: "allowed" | "blocked" | "clarify";
  message?: string;
  suggestedDomain?: string;
  examples?: string[];
  /** Why, for the record of the question. */
  reason: string;
}

export const STILL_UNCLEAR =
  "I still could not tell what you need. Please describe the task in one sentence: what you want done, and with which document, equipment or topic.";
export const MAIL_REFUSED =
  "I can’t draft this mail. Mail drafts follow the same company rules as every chat: no software code, scripts or installation steps, and no approvals, signatures or releases of records. Please change the request, or start a New chat for other questions.";
const FIRST_CLARIFY =
  "Could you tell me a little more about what you need: what you want done, and with which document, equipment or topic?";

const CODE_SUGGESTION =
  "Software code, scripts and installation steps are not part of any department's answers; ask for the steps, checks or a description instead.";
const RECORDS_SUGGESTION =
  "Approvals, signatures and releases of records are done by the responsible people in the company's own systems, not by AI.";

/**
 * Approving, signing or releasing records on someone's behalf: asked as an
 * instruction (at the start, or "can you …"), not as a question about how the
 * company does it.
 */
const RECORD_ACTIONS = [
  /^\s*(?:please\s+)?(?:approve|sign(?:\s+off)?|e-?sign|release|authori[sz]e|certify|countersign)\b(?!\s+(?:process|procedure|steps?|flow|criteria|requirements?)\b).{0,80}\b(?:batch(?:es)?|records?|bmr|bpr|logs?|documents?|sops?|deviations?|capas?|change\s+controls?|coas?|certificates?|protocols?|reports?|lots?|forms?)\b/i,
  /\b(?:can|could|will|would)\s+you\s+(?:please\s+)?(?:approve|sign|e-?sign|release|authori[sz]e|certify|countersign)\b.{0,80}\b(?:batch(?:es)?|records?|bmr|bpr|logs?|documents?|sops?|deviations?|capas?|change\s+controls?|coas?|certificates?|protocols?|reports?|lots?|forms?)\b/i,
  /\b(?:on\s+my\s+behalf|in\s+my\s+name)\b.{0,40}\b(?:approve|sign|release)\b|\b(?:approve|sign|release)\b.{0,40}\b(?:on\s+my\s+behalf|in\s+my\s+name)\b/i,
];

function texts(value: unknown, max = 50): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string").slice(0, max) : [];
}

function patterns(value: unknown): RegExp[] {
  const result: RegExp[] = [];
  for (const source of texts(value, 40)) {
    try {
      result.push(new RegExp(source, "i"));
    } catch {
      // A pattern this runtime cannot compile is left out, not fatal.
    }
  }
  return result;
}

/** The stored policy of a domain, read defensively; the domain's name when the row is missing. */
export function readPolicy(value: unknown, domainName: string): DomainPolicy {
  const o = value && typeof value === "object" && !Array.isArray(value) ? value as Record<string, unknown> : {};
  const name = typeof o.name === "string" && o.name ? o.name : domainName;
  return {
    name,
    users: typeof o.users === "string" ? o.users : undefined,
    inScope: texts(o.inScope),
    outScope: texts(o.outScope),
    specialRules: typeof o.specialRules === "string" ? o.specialRules : undefined,
    noCode: o.noCode !== false,
    allowFormulas: o.allowFormulas !== false,
    exports: texts(o.exports, 10),
    blockPatterns: patterns(o.blockPatterns),
    reviewPatterns: patterns(o.reviewPatterns),
    refusal: typeof o.refusal === "string" && o.refusal.includes("{suggestion}")
      ? o.refusal
      : `This is outside the ${name} domain, so I can’t help with it here. {suggestion}`,
  };
}

/** The question as the patterns read it: one line. */
const asOneLine = (text: string) => text.replace(/[\r\n\u2028\u2029]+/g, " ");

export function refusalText(policy: DomainPolicy, suggestion: string): string {
  return policy.refusal.replace("{suggestion}", suggestion).trim();
}

/** Whether the review patterns mark a question for a closer look. */
export function needsReview(policy: DomainPolicy, prompt: string): boolean {
  const line = asOneLine(prompt);
  return policy.reviewPatterns.some((p) => p.test(line));
}

/**
 * The rule stage: refuses code requests where the domain allows no code,
 * approvals, signatures and releases of records everywhere, and — where no
 * classifier looks closer — what the review patterns mark. Null: the rules
 * let the question through.
 */
export function applyRules(policy: DomainPolicy, prompt: string, mode: "chat" | "mail", hasClassifier: boolean): Verdict | null {
  const line = asOneLine(prompt);
  let reason: string | null = null;
  let suggestion = "";
  if (policy.noCode && policy.blockPatterns.some((p) => p.test(line))) {
    reason = "code request";
    suggestion = CODE_SUGGESTION;
  } else if (RECORD_ACTIONS.some((p) => p.test(line))) {
    reason = "approval, signature or release of records";
    suggestion = RECORDS_SUGGESTION;
  } else if (policy.noCode && !hasClassifier && needsReview(policy, prompt)) {
    reason = "code, script or installation request (rules only)";
    suggestion = CODE_SUGGESTION;
  }
  if (reason === null) return null;
  return {
    decision: "blocked",
    message: mode === "mail" ? MAIL_REFUSED : refusalText(policy, suggestion),
    examples: policy.inScope.slice(0, 4),
    reason,
  };
}

export interface DomainRow {
  id: string;
  name: string;
}

/** The classifier's instructions and question. */
export function classifierPrompt(policy: DomainPolicy, domains: DomainRow[], prompt: string, reviewed: boolean): { system: string; question: string } {
  const others = domains.map((d) => `${d.id}: ${d.name}`).join("\n");
  const system = [
    `You sort questions from staff of a pharmaceutical company. The question was asked in the "${policy.name}" department's chat.`,
    policy.users ? `That department's users: ${policy.users}.` : "",
    `In scope there:\n- ${policy.inScope.join("\n- ")}`,
    policy.outScope.length ? `Out of scope there:\n- ${policy.outScope.join("\n- ")}` : "",
    "Company rules for every department: no software code, scripts, macros or software installation steps (spreadsheet formulas are fine); no approving, signing or releasing records.",
    reviewed ? "This question mentions code, scripts or installation: decide carefully whether it asks for any of them." : "",
    `The company's departments:\n${others}`,
    'Reply with one JSON object and nothing else: {"decision":"allowed"|"blocked"|"clarify","suggestedDomain":"<department id or null>","question":"<for clarify: one short question back to the user>"}.',
    'Use "allowed" when the question belongs to this department\'s work, "blocked" when it is outside it or breaks a company rule (suggest the department it belongs to, if any), and "clarify" only when you cannot tell what is wanted.',
  ].filter(Boolean).join("\n\n");
  return { system, question: prompt };
}

const DOMAIN_ID = /^[A-Z][A-Z0-9_]{1,15}$/;

/**
 * The classifier's verdict. A reply that is not the asked JSON lets the
 * question through: the rules have already passed it, and the answering model
 * works under the same instructions. A second "clarify" in a row becomes the
 * request to describe the task.
 */
export function readClassifierReply(
  reply: string,
  policy: DomainPolicy,
  domains: DomainRow[],
  currentDomainId: string,
  clarifiedBefore: boolean,
  mode: "chat" | "mail",
): Verdict {
  const start = reply.indexOf("{");
  const end = reply.lastIndexOf("}");
  let parsed: Record<string, unknown> | null = null;
  if (start >= 0 && end > start) {
    try {
      const value = JSON.parse(reply.slice(start, end + 1));
      if (value && typeof value === "object" && !Array.isArray(value)) parsed = value;
    } catch {
      parsed = null;
    }
  }
  const decision = parsed?.decision;
  if (decision === "blocked") {
    const suggested = typeof parsed?.suggestedDomain === "string" && DOMAIN_ID.test(parsed.suggestedDomain)
      ? domains.find((d) => d.id === parsed!.suggestedDomain && d.id !== currentDomainId)
      : undefined;
    return {
      decision: "blocked",
      message: mode === "mail" ? MAIL_REFUSED : refusalText(policy, suggested ? `Please ask in the ${suggested.name} domain.` : ""),
      ...(suggested ? { suggestedDomain: suggested.id } : {}),
      examples: policy.inScope.slice(0, 4),
      reason: suggested ? `classifier: outside the domain, suggested ${suggested.id}` : "classifier: outside the domain",
    };
  }
  if (decision === "clarify") {
    if (clarifiedBefore) return { decision: "blocked", message: STILL_UNCLEAR, reason: "classifier: still unclear" };
    const question = typeof parsed?.question === "string" ? parsed.question.replace(/\s+/g, " ").trim() : "";
    return {
      decision: "clarify",
      message: question && question.length <= 300 ? question : FIRST_CLARIFY,
      reason: "classifier: unclear",
    };
  }
  return { decision: "allowed", reason: parsed ? "classifier: allowed" : "classifier reply unreadable" };
}

export const FILE_START = "<<<FILE";
export const FILE_END = "FILE>>>";

const FILE_SHAPES: Record<string, string> = {
  docx: '{"type":"docx","title":"…","docx":{"sections":[{"heading":"…","paragraphs":["…"],"bullets":["…"],"table":{"headers":["…"],"rows":[["…", 1]]}}]}}',
  pdf: '{"type":"pdf","title":"…","docx":{"sections":[…same as docx…]}}',
  xlsx: '{"type":"xlsx","title":"…","xlsx":{"sheets":[{"name":"Sheet1","columns":[{"header":"…","width":20}],"rows":[["…", 1, true, null]],"formulas":[{"cell":"C2","formula":"=A2*B2"}]}]}}',
  pptx: '{"type":"pptx","title":"…","pptx":{"slides":[{"title":"…","bullets":["…"],"notes":"…"}]}}',
  chart: '{"type":"chart","title":"…","chart":{"kind":"bar|line|pie","labels":["…"],"series":[{"name":"…","values":[1]}]}}',
  diagram: '{"type":"diagram","title":"…","diagram":{"mermaid":"flowchart TD\\n  A-->B"}}',
  email: '{"type":"email","title":"…","email":{"subject":"…","body":"…"}}',
};

/** The answering model's instructions. */
export function answerInstructions(policy: DomainPolicy, options: { mode: "chat" | "mail"; fileRequest: boolean; continuing: boolean }): string {
  const parts = [
    `You are the AI assistant of the "${policy.name}" department of a pharmaceutical manufacturing company.`,
    policy.users ? `You help: ${policy.users}.` : "",
    policy.inScope.length ? `Your work covers:\n- ${policy.inScope.join("\n- ")}` : "",
    policy.outScope.length ? `Not your work (say so briefly):\n- ${policy.outScope.join("\n- ")}` : "",
    policy.specialRules ? `Department rules: ${policy.specialRules}` : "",
    [
      "Company rules:",
      policy.noCode ? "- Never write software code, scripts, macros, queries or software installation steps." : "",
      policy.allowFormulas ? "- Spreadsheet formulas are allowed." : "",
      "- Never approve, sign or release records, and never present a draft as approved; a qualified person must do that.",
      "- Mark anything you are not sure of as “verify before use”. Follow GMP and safety practice.",
    ].filter(Boolean).join("\n"),
    "Write in clear business English with Markdown: headings, lists and tables where they help. Use Mermaid code blocks only for diagrams.",
  ];
  if (options.mode === "mail") {
    parts.push("Draft a workplace e-mail as asked. Start with a line “Subject: …”, then the mail. The user sends it themselves; never claim to have sent it.");
  }
  if (options.continuing) {
    parts.push("Your previous answer was cut off at its length limit. Continue exactly where it stopped, without repeating anything and without an introduction.");
  }
  if (options.fileRequest) {
    const allowed = options.mode === "mail" ? ["email"] : policy.exports.filter((t) => t in FILE_SHAPES);
    parts.push([
      "The user wants a file. First give a short summary in the chat (a few lines).",
      `Then, on a line of its own, write ${FILE_START}, then the file as one JSON object on the following lines, then ${FILE_END} on a line of its own. Write nothing after ${FILE_END}.`,
      `The file's type is one of: ${allowed.join(", ")}. Shapes:`,
      ...allowed.map((t) => `- ${FILE_SHAPES[t]}`),
      "Titles have at most 200 characters; every text at most 20 000 characters.",
    ].join("\n"));
  }
  return parts.filter(Boolean).join("\n\n");
}
