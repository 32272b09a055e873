// Field-by-field checks of server answers. Every failure is BAD_RESPONSE.

import { AppError } from '../bridge/errors';
import { parseVersion } from './version';

export class Fields {
  private constructor(private readonly record: Record<string, unknown>) {}

  /** The answer as a plain object, or BAD_RESPONSE. */
  static of(value: unknown): Fields {
    if (typeof value !== 'object' || value === null || Array.isArray(value)) throw badResponse();
    return new Fields(value as Record<string, unknown>);
  }

  raw(name: string): unknown {
    return Object.prototype.hasOwnProperty.call(this.record, name) ? this.record[name] : undefined;
  }

  literal<T extends string | number | boolean>(name: string, expected: T): T {
    if (this.raw(name) !== expected) throw badResponse();
    return expected;
  }

  /** Text of `min` to `max` characters (Unicode scalar values). */
  text(name: string, min: number, max: number): string {
    const value = this.raw(name);
    if (typeof value !== 'string') throw badResponse();
    const length = [...value].length;
    if (length < min || length > max) throw badResponse();
    return value;
  }

  /** A whole number in the range. */
  whole(name: string, min = 0, max = Number.MAX_SAFE_INTEGER): number {
    const value = this.raw(name);
    if (typeof value !== 'number' || !Number.isSafeInteger(value) || value < min || value > max) throw badResponse();
    return value;
  }

  /** A finite number in the range. */
  number(name: string, min = -Infinity, max = Infinity): number {
    const value = this.raw(name);
    if (typeof value !== 'number' || !Number.isFinite(value) || value < min || value > max) throw badResponse();
    return value;
  }

  boolean(name: string): boolean {
    const value = this.raw(name);
    if (typeof value !== 'boolean') throw badResponse();
    return value;
  }

  /** A version text (digits.digits.digits with an optional suffix) or null. */
  versionOrNull(name: string): string | null {
    const value = this.raw(name);
    if (value === null) return null;
    if (typeof value !== 'string' || parseVersion(value) === null) throw badResponse();
    return value;
  }

  /** An http or https address or null. */
  httpUrlOrNull(name: string): string | null {
    const value = this.raw(name);
    if (value === null) return null;
    if (typeof value !== 'string') throw badResponse();
    let url: URL;
    try {
      url = new URL(value);
    } catch {
      throw badResponse();
    }
    if (url.protocol !== 'https:' && url.protocol !== 'http:') throw badResponse();
    return value;
  }

  object(name: string): Fields {
    return Fields.of(this.raw(name));
  }
}

export function badResponse(): AppError {
  return new AppError('BAD_RESPONSE');
}

/** Parses a JSON answer body; anything that is not JSON is BAD_RESPONSE. */
export function parseJsonBody(text: string): unknown {
  try {
    return JSON.parse(text) as unknown;
  } catch {
    throw badResponse();
  }
}
