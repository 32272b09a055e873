// Runs the provider adapters in Deno, as a function does, for the tests in
// adapters.test.ts: one JSON command a line on stdin, one JSON line per
// result on stdout.
//
//   {"id", "op": "stream" | "complete" | "check", "request": AnswerRequest without signal,
//    "abortAfterDeltas"?: n, "abortBefore"?: true}
//
// answers {"id", "event"} for each streamed event, then {"id", "done": true},
// {"id", "result"} or {"id", "error": {name, code, message, status, retryAfterSeconds}}.

import { checkKey, completeText, ProviderError, streamAnswer, type AnswerRequest } from "../../shared/providers/mod.ts";

interface Command {
  id: number;
  op: "stream" | "complete" | "check";
  request: Omit<AnswerRequest, "signal">;
  abortAfterDeltas?: number;
  abortBefore?: boolean;
}

const send = (message: unknown) => console.log(JSON.stringify(message));

function errorFacts(error: unknown) {
  if (error instanceof ProviderError) {
    return { name: error.name, code: error.code, message: error.message, status: error.status, retryAfterSeconds: error.retryAfterSeconds };
  }
  return { name: (error as Error)?.name ?? "unknown", code: null, message: String((error as Error)?.message ?? error), status: null, retryAfterSeconds: null };
}

async function run(command: Command): Promise<void> {
  const controller = new AbortController();
  if (command.abortBefore) controller.abort();
  const request: AnswerRequest = { ...command.request, signal: controller.signal };
  try {
    if (command.op === "stream") {
      let deltas = 0;
      for await (const event of streamAnswer(request)) {
        send({ id: command.id, event });
        if (event.type === "delta" && ++deltas === command.abortAfterDeltas) controller.abort();
      }
      send({ id: command.id, done: true });
    } else if (command.op === "complete") {
      send({ id: command.id, result: await completeText(request) });
    } else {
      await checkKey(request.target, controller.signal);
      send({ id: command.id, result: null });
    }
  } catch (error) {
    send({ id: command.id, error: errorFacts(error) });
  }
}

let buffer = "";
for await (const text of Deno.stdin.readable.pipeThrough(new TextDecoderStream())) {
  buffer += text;
  let end: number;
  while ((end = buffer.indexOf("\n")) >= 0) {
    const line = buffer.slice(0, end);
    buffer = buffer.slice(end + 1);
    if (line.trim()) void run(JSON.parse(line) as Command);
  }
}
