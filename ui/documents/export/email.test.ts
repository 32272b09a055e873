import { describe, expect, it } from 'vitest';
import { buildEml, emailDate, emailParts, headerLine } from './email';
import { MADE_AT } from './test_fixtures';

const text = (bytes: Uint8Array) => new TextDecoder().decode(bytes);

function decodeWords(folded: string): string {
  const words = [...folded.matchAll(/=\?UTF-8\?B\?([A-Za-z0-9+/=]*)\?=/g)].map((m) => Buffer.from(m[1], 'base64'));
  return Buffer.concat(words).toString('utf8');
}

describe('e-mail file', () => {
  it('writes the date in India time', () => {
    expect(emailDate(MADE_AT)).toBe('Mon, 05 Jan 2026 14:30:00 +0530');
    expect(emailDate(new Date(Date.UTC(2025, 11, 31, 20, 0, 5)))).toBe('Thu, 01 Jan 2026 01:30:05 +0530');
  });

  it('folds a 300-character ASCII subject at spaces into lines of at most 76', () => {
    const subject = Array.from({ length: 50 }, (_, i) => `word${String(i).padStart(2, '0')}`).join(' ');
    expect(subject.length).toBe(349);
    const cut = subject.slice(0, 300);
    const folded = headerLine('Subject', cut);
    const lines = folded.split('\r\n');
    expect(lines.length).toBeGreaterThan(3);
    for (const line of lines) expect(line.length).toBeLessThanOrEqual(76);
    for (const line of lines.slice(1)) expect(line.startsWith(' ')).toBe(true);
    expect(lines.join('')).toBe('Subject: ' + cut);
  });

  it.each([
    ['non-ASCII text', 'Réunion : pompe centrifuge — plan de maintenance ✓ '.repeat(4).trim()],
    ['text that looks like an encoded word', 'about =?UTF-8?B?x?= things'],
    ['a 300-character word', 'x'.repeat(300)],
    ['emoji that must not be split', '😀'.repeat(60)],
  ])('encodes %s as words of at most 75 characters', (_name, value) => {
    const folded = headerLine('Subject', value);
    const lines = folded.split('\r\n');
    for (const line of lines) expect(line.length).toBeLessThanOrEqual(76);
    for (const word of folded.match(/=\?UTF-8\?B\?[^?]*\?=/g)!) expect(word.length).toBeLessThanOrEqual(75);
    expect(decodeWords(folded)).toBe(value);
  });

  it('builds the whole message with CR LF lines and a base64 body in 76-character lines', () => {
    const body = 'Dear team,\n\nPlease review the plan for P-101.\n' + 'Line '.repeat(40);
    const eml = text(buildEml(emailParts('Pump  P-101\nplan', body, MADE_AT)));
    const [head, encoded] = eml.split('\r\n\r\n');
    expect(head.split('\r\n')).toEqual([
      'Date: Mon, 05 Jan 2026 14:30:00 +0530',
      'Subject: Pump P-101 plan',
      'Comments: =?UTF-8?B?' + Buffer.from('AI-assisted draft — review before use').toString('base64') + '?=',
      'X-Unsent: 1',
      'MIME-Version: 1.0',
      'Content-Type: text/plain; charset=utf-8',
      'Content-Transfer-Encoding: base64',
    ]);
    expect(encoded.endsWith('\r\n')).toBe(true);
    const lines = encoded.trimEnd().split('\r\n');
    for (const line of lines.slice(0, -1)) expect(line.length).toBe(76);
    expect(Buffer.from(lines.join(''), 'base64').toString('utf8')).toBe(body.replace(/\n/g, '\r\n'));
    expect(eml).not.toMatch(/[^\r]\n/);
  });
});
