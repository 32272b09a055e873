// Properties of the check of an answer's file description: a valid
// description passes unchanged, and anything else is refused with a message
// naming where it failed, never with a crash.
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { parseFileDescription, readFileDescription, type FileDescription } from './file_description';
import { fileDescriptions as description } from './file_description_arbitrary';

const budget = { numRuns: 200, interruptAfterTimeLimit: 5_000 };

/** The message a refusal gives when the check itself failed rather than the description. */
const crashed = 'the description could not be read';

/** Replaces the value at one path of a JSON value. */
function replaceAt(value: unknown, path: readonly number[], replacement: unknown): unknown {
  if (path.length === 0 || value === null || typeof value !== 'object') return replacement;
  const keys = Object.keys(value);
  if (keys.length === 0) return replacement;
  const key = keys[path[0]! % keys.length]!;
  const copy: Record<string, unknown> | unknown[] = Array.isArray(value) ? [...value] : { ...value };
  (copy as Record<string, unknown>)[key] = replaceAt((value as Record<string, unknown>)[key], path.slice(1), replacement);
  return copy;
}

/** The parsed JSON of a value, as the server and the interface receive it. */
const viaJson = (value: unknown): unknown => JSON.parse(JSON.stringify(value));

describe('checking a file description', () => {
  it('passes every valid description unchanged, as a value and as text', () => {
    fc.assert(
      fc.property(description, (d) => {
        const parsed = viaJson(d);
        expect(readFileDescription(parsed)).toEqual(parsed);
        expect(parseFileDescription(JSON.stringify(d))).toEqual({ ok: true, description: parsed });
      }),
      budget,
    );
  });

  it('refuses any JSON value or text with a message, never with a crash', () => {
    const input = fc.oneof(fc.jsonValue(), fc.json(), fc.string({ unit: 'binary' }));
    fc.assert(
      fc.property(input, (value) => {
        const result = parseFileDescription(value);
        if (!result.ok) expect(result.error).not.toBe(crashed);
      }),
      budget,
    );
  });

  it('refuses a valid description with any one member replaced, naming where, or passes what it knows of it', () => {
    const damaged = fc.tuple(description, fc.array(fc.nat(), { maxLength: 8 }), fc.jsonValue({ maxDepth: 2 }));
    fc.assert(
      fc.property(damaged, ([d, path, replacement]) => {
        const value = replaceAt(viaJson(d), path, replacement);
        let read: FileDescription;
        try {
          read = readFileDescription(value);
        } catch (err) {
          expect(err).not.toBeInstanceOf(TypeError);
          expect((err as Error).message).toMatch(/^(description|type|title|docx|xlsx|pptx|chart|diagram|email)[\w.[\]]*: /);
          return;
        }
        // Members the check does not know are left out; everything it keeps is as given.
        expect(value).toMatchObject(read);
        expect(readFileDescription(viaJson(read))).toEqual(read);
      }),
      budget,
    );
  });
});
