// One question answered, after its request and its asker have been checked:
// the refusals of the rate and limit stages, the rules, the classifier, the
// route's provider streaming the answer, and the records of it all. Every
// path ends with an `end` event.

import { readFileDescription, type FileDescription } from "../../shared/file_description.ts";
import { callPrivate } from "../../shared/db.ts";
import { sha256Hex } from "../../shared/encoding.ts";
import {
  completeText,
  ProviderError,
  streamAnswer,
  type ProviderMessage,
  type ProviderTarget,
} from "../../shared/providers/mod.ts";
import { AnswerFilter } from "./answer_filter.ts";
import type { EventSink } from "./event_stream.ts";
import {
  answerInstructions,
  applyRules,
  classifierPrompt,
  needsReview,
  readClassifierReply,
  readPolicy,
  type DomainRow,
  type Verdict,
} from "./policy.ts";
import type { ChatRequest } from "./request.ts";

export const ERROR_MESSAGES = {
  NO_ROUTE: "AI is not set up for this department yet. Please contact your Administrator.",
  PROVIDER_KEY: "Key rejected — contact your Administrator.",
  PROVIDER_DOWN: "AI service not responding — try again.",
  PROVIDER_LIMIT: "The AI provider is busy or your company's provider credit is used up — try again later.",
  TIMEOUT: "The answer took too long and was stopped. Try a shorter question.",
  INTERNAL: "Something went wrong. Please try again.",
} as const;
type ErrorCode = keyof typeof ERROR_MESSAGES;

export const CODE_SUPPRESSED_NOTICE =
  "Software code was left out of this answer: the company’s rules do not allow code in this domain.";
export const CUT_OFF_NOTICE = "The answer reached its length limit and stops here. Choose Continue to get the rest.";
export const FILE_DROPPED_TEXT = "\n\n(The file could not be prepared from this answer. Please ask again for the file.)";

/** How long an answer may take in all; the interface gives up at 180 s. */
const ANSWER_DEADLINE_MS = 170_000;
const CLASSIFIER_OUTPUT_TOKENS = 300;

interface Target extends ProviderTarget {
  providerId: string;
}
interface Route {
  target: Target;
  classifier: Target | null;
  maxOutputTokens: number | null;
  temperature: number | null;
}
/** What the database answers at the start of a question. */
export interface StartOfAnswer {
  promptId?: string;
  refusal?: { decision: "blocked"; stage: "rate" | "limit"; message: string };
  tokensLeftToday: number | null;
  ask?: Record<string, unknown>;
  domain?: { id: string; name: string; maxOutputTokens: number; fileMaxOutputTokens: number; temperature: number };
  policy?: unknown;
  route?: Route | null;
  domains?: DomainRow[];
}

interface Usage {
  provider: string;
  model: string;
  inputTokens: number;
  outputTokens: number;
  cachedTokens: number;
}

const errorCodeOf = (error: unknown): ErrorCode | "ABORTED" =>
  error instanceof ProviderError ? (error.code === "ABORTED" ? "ABORTED" : error.code) : "INTERNAL";

/**
 * The conversation as the provider reads it: the history's turns with
 * consecutive questions of one role joined (unanswered clarifications leave
 * such runs), then the question with its documents and pictures.
 */
export function providerMessages(chat: ChatRequest): ProviderMessage[] {
  const messages: ProviderMessage[] = [];
  for (const entry of chat.history) {
    if (entry.text === "") continue;
    const last = messages[messages.length - 1];
    if (last && last.role === entry.role) last.text += `\n\n${entry.text}`;
    else if (messages.length > 0 || entry.role === "user") messages.push({ role: entry.role, text: entry.text });
  }
  const question: ProviderMessage = {
    role: "user",
    text: chat.prompt,
    ...(chat.documents.length ? { documents: chat.documents.map((d) => ({ name: d.name, text: d.text })) } : {}),
    ...(chat.images.length ? { images: chat.images.map((i) => ({ mediaType: i.mediaType, base64: i.base64 })) } : {}),
  };
  const last = messages[messages.length - 1];
  if (last && last.role === "user") {
    messages.pop();
    question.text = `${last.text}\n\n${question.text}`;
  }
  messages.push(question);
  return messages;
}

/** Reads the text between the FILE markers as a description of an allowed type. */
export function readFile(text: string, allowed: readonly string[]): FileDescription | null {
  const body = text.trim().replace(/^```(?:json)?\s*/i, "").replace(/\s*```$/, "");
  try {
    const description = readFileDescription(JSON.parse(body));
    return allowed.includes(description.type) ? description : null;
  } catch {
    return null;
  }
}

export async function answerQuestion(sink: EventSink, chat: ChatRequest, start: StartOfAnswer): Promise<void> {
  const emptySha = await sha256Hex("");
  const endFiltered = (promptId: string, tokensLeftToday: number | null) =>
    sink.send("end", {
      promptId, status: "filtered", inputTokens: 0, outputTokens: 0, cachedTokens: 0,
      tokensLeftToday: Math.max(0, tokensLeftToday ?? 0), answerSha256: emptySha, model: "none",
    });

  if (start.refusal) {
    sink.send("refusal", start.refusal);
    endFiltered(start.promptId!, start.tokensLeftToday);
    return;
  }
  const ask = start.ask!;
  const domain = start.domain!;
  const policy = readPolicy(start.policy, domain.name);
  const route = start.route ?? null;
  const continuing = chat.continueFrom !== null;
  const deadline = AbortSignal.any([sink.signal, AbortSignal.timeout(ANSWER_DEADLINE_MS)]);

  const refuse = async (verdict: Verdict, stage: "rules" | "classifier", classifier: Usage | null) => {
    const recorded = await callPrivate<{ promptId: string; tokensLeftToday: number }>(
      "chat_refused", ask, verdict.decision, stage, verdict.reason, classifier);
    sink.send("refusal", {
      decision: verdict.decision,
      stage,
      message: verdict.message,
      ...(verdict.suggestedDomain ? { suggestedDomain: verdict.suggestedDomain } : {}),
      ...(verdict.examples?.length ? { examples: verdict.examples } : {}),
    });
    endFiltered(recorded.promptId, recorded.tokensLeftToday);
  };

  if (!continuing) {
    const ruled = applyRules(policy, chat.prompt, chat.mode, Boolean(route?.classifier));
    if (ruled) return await refuse(ruled, "rules", null);
  }

  let classifierUsage: Usage | null = null;
  let failure: ErrorCode | null = route ? null : "NO_ROUTE";
  if (route?.classifier && !continuing) {
    try {
      const question = classifierPrompt(policy, start.domains ?? [], chat.prompt, needsReview(policy, chat.prompt));
      const reply = await completeText({
        target: route.classifier,
        system: question.system,
        messages: [{ role: "user", text: question.question }],
        maxOutputTokens: CLASSIFIER_OUTPUT_TOKENS,
        temperature: 0,
        signal: deadline,
      });
      classifierUsage = {
        provider: route.classifier.family, model: route.classifier.model,
        inputTokens: reply.inputTokens, outputTokens: reply.outputTokens, cachedTokens: reply.cachedTokens,
      };
      const clarifiedBefore = chat.history.length > 0 && chat.history[chat.history.length - 1].role === "user";
      const verdict = readClassifierReply(reply.text, policy, start.domains ?? [], domain.id, clarifiedBefore, chat.mode);
      if (verdict.decision !== "allowed") return await refuse(verdict, "classifier", classifierUsage);
    } catch (error) {
      const code = errorCodeOf(error);
      if (code === "ABORTED") return;
      failure = code;
    }
  }

  const { promptId } = await callPrivate<{ promptId: string }>("chat_allowed", ask, classifierUsage);
  const target = route?.target;
  const model = target?.model ?? "none";
  if (!failure && target) sink.send("meta", { promptId, model, provider: target.family, decision: "allowed" });

  const filter = new AnswerFilter({ suppressCode: policy.noCode, captureFile: chat.fileRequest });
  let sent = "";
  const show = (text: string) => {
    if (!text) return;
    sent += text;
    sink.send("delta", { text });
  };
  let usage = { inputTokens: 0, outputTokens: 0, cachedTokens: 0 };
  let finished = false;
  let cutOff = false;
  let stopped = false;

  if (!failure && target) {
    const maxOutputTokens = route!.maxOutputTokens ?? (chat.fileRequest ? domain.fileMaxOutputTokens : domain.maxOutputTokens);
    try {
      for await (const event of streamAnswer({
        target,
        system: answerInstructions(policy, { mode: chat.mode, fileRequest: chat.fileRequest, continuing }),
        messages: providerMessages(chat),
        maxOutputTokens,
        temperature: route!.temperature ?? domain.temperature,
        signal: deadline,
      })) {
        if (event.type === "delta") {
          show(filter.push(event.text));
        } else {
          usage = { inputTokens: event.inputTokens, outputTokens: event.outputTokens, cachedTokens: event.cachedTokens };
          cutOff = event.reason === "max_tokens";
          finished = true;
        }
      }
    } catch (error) {
      const code = errorCodeOf(error);
      if (code === "ABORTED") {
        stopped = sink.signal.aborted;
        if (!stopped) failure = "TIMEOUT";
      } else {
        failure = code;
      }
    }
  }

  const tail = filter.finish();
  if (!failure && !stopped) {
    show(tail.text);
    if (tail.result.codeSuppressed) sink.send("notice", { kind: "code_suppressed", text: CODE_SUPPRESSED_NOTICE });
    if (chat.fileRequest && !cutOff) {
      const allowed = chat.mode === "mail" ? ["email"] : policy.exports;
      const file = tail.result.fileText === null ? null : readFile(tail.result.fileText, allowed);
      if (file) sink.send("export", { export: file });
      else show(FILE_DROPPED_TEXT);
    }
    if (cutOff) sink.send("notice", { kind: "cut_off", text: CUT_OFF_NOTICE });
  }
  if (failure) sink.send("error", { code: failure, message: ERROR_MESSAGES[failure] });

  if (!finished && target && !failure) {
    // Stopped before the provider reported its counts: what was surely used.
    usage = { inputTokens: 0, outputTokens: Math.ceil(sent.length / 4), cachedTokens: 0 };
  }
  const status = failure ? "error" : stopped ? "stopped" : "ok";
  const answerSha256 = await sha256Hex(sent);
  const recorded = await callPrivate<{ tokensLeftToday: number }>("chat_finished", ask, promptId, {
    provider: target?.family ?? null,
    model: target?.model ?? null,
    status,
    ...usage,
    answerSha256,
    errorCode: failure,
    cutOff: status === "ok" && cutOff,
    answerText: sent,
  });
  sink.send("end", {
    promptId, status, ...usage, tokensLeftToday: Math.max(0, recorded.tokensLeftToday ?? 0), answerSha256, model,
  });
}

