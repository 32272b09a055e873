// ai-chat: a question asked in a domain, answered as server-sent events.
// Bearer. The request is checked in full first (BAD_REQUEST before anything
// else), then the asker's live session and domain (BAD_SIGNATURE, FORBIDDEN);
// from there on every outcome — refusal, provider failure, answer — is an
// event of the stream, closed by `end`.

import { requireCaller } from "../../shared/auth.ts";
import { callPrivate } from "../../shared/db.ts";
import { endpoint, readJsonObject } from "../../shared/http.ts";
import { answerQuestion, type StartOfAnswer } from "./answer.ts";
import { eventStream } from "./event_stream.ts";
import { estimateTokens, MAX_BODY_BYTES, readChatRequest } from "./request.ts";

/** The output a question is assumed to take when the limits are checked. */
const ESTIMATED_OUTPUT_TOKENS = 1_024;

Deno.serve(endpoint({
  name: "ai-chat",
  methods: ["POST"],
  async handle(request) {
    const caller = await requireCaller(request);
    const chat = readChatRequest(await readJsonObject(request, MAX_BODY_BYTES));
    const estimate = estimateTokens(chat, ESTIMATED_OUTPUT_TOKENS);
    const start = await callPrivate<StartOfAnswer>("chat_start", {
      userId: caller.userId,
      sessionId: caller.sessionId,
      aal: caller.aal,
      domainId: chat.domainId,
      conversationId: chat.conversationId,
      sessionKey: chat.sessionId,
      mode: chat.mode,
      fileRequest: chat.fileRequest,
      continueFrom: chat.continueFrom,
      prompt: chat.prompt,
      historyHashes: chat.history.flatMap((h) => (h.sha256 ? [h.sha256] : [])),
      estimateTokens: estimate.total,
      fileTokens: estimate.files,
    });
    return eventStream(request.signal, (sink) => answerQuestion(sink, chat, start));
  },
}));
