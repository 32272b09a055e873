// Time of the two heavy paths of a question: fitting large files into one
// request, and reading a long answer stream in network-sized chunks. Prints
// figures; asserts nothing.
//   cd ui && npx vitest bench --run chat/question_and_stream.bench.ts
import { bench, describe } from 'vitest';

import type { ChatAttachment, Turn } from './conversation';
import { buildRequest } from './request';
import { readServerSentEvents } from './sse';

const CHUNK_BYTES = 65_536;

function attachment(i: number, text: string | null, images: string[]): ChatAttachment {
  return {
    uploadId: `up-${i}`,
    name: `file-${i}.pdf`,
    sizeBytes: 1,
    text,
    images: images.map((base64) => ({ mediaType: 'image/jpeg' as const, base64 })),
    warnings: [],
  };
}

const attachments = [
  ...Array.from({ length: 4 }, (_, i) => attachment(i, 'Zeile mit Ümlauten und Text. '.repeat(80_000), [])),
  ...Array.from({ length: 6 }, (_, i) => attachment(10 + i, null, ['QUJD'.repeat(250_000 + i)])),
];
const turns: Turn[] = Array.from({ length: 40 }, (_, i) =>
  i % 2 === 0
    ? { id: `u${i}`, role: 'user', text: 'Question '.repeat(200), status: 'done', files: [], notes: [] }
    : { id: `a${i}`, role: 'assistant', text: 'Answer '.repeat(2_000), status: 'done', notices: [], fileRequest: false, sha256: 'a'.repeat(64) },
);

function chunked(text: string): ReadableStream<Uint8Array> {
  const bytes = new TextEncoder().encode(text);
  let at = 0;
  return new ReadableStream({
    pull(controller) {
      if (at >= bytes.length) return controller.close();
      controller.enqueue(bytes.subarray(at, at + CHUNK_BYTES));
      at += CHUNK_BYTES;
    },
  });
}

const manyDeltas = Array.from({ length: 20_000 }, (_, i) => `event: delta\r\ndata: {"text":"word ${i} "}\r\n\r\n`).join('');
const oneLargeEvent = `event: export\ndata: {"text":"${'x'.repeat(11_000_000)}"}\n\n`;

describe('a question with files at the body limit', () => {
  bench('build and fit (4 documents of 2.3 MB, 6 pictures of 1 MB, 40 history entries)', () => {
    buildRequest({
      prompt: 'Summarise the files.',
      turns,
      attachments,
      conversationId: 'c-1',
      sessionId: 's-1',
      domainId: null,
      fileRequest: false,
      mode: 'chat',
    });
  });
});

describe('an answer stream in 64 KiB chunks', () => {
  bench('20 000 small events', async () => {
    await readServerSentEvents(chunked(manyDeltas), () => false);
  });
  bench('one event of 11 000 000 characters', async () => {
    await readServerSentEvents(chunked(oneLargeEvent), () => false);
  });
});
