// Properties of reading the answer stream's named events: any name and any
// data give an event of that name or nothing, never a crash.
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { fileDescriptions } from '../documents/export/file_description_arbitrary';
import { readChatEvent } from './events';

const budget = { numRuns: 200, interruptAfterTimeLimit: 5_000 };

describe('reading answer events', () => {
  it('reads every named answer event, whatever its data, without a crash', () => {
    const name = fc.constantFrom('meta', 'delta', 'export', 'notice', 'refusal', 'error', 'end', 'other', '');
    const data = fc.oneof(fc.json(), fc.string(), fileDescriptions.map((d) => JSON.stringify({ export: d })));
    fc.assert(
      fc.property(name, data, (n, d) => {
        const event = readChatEvent(n, d);
        if (event !== null) expect(event.type).toBe(n);
      }),
      budget,
    );
  });
});
