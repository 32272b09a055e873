// Every builder's output opens in an independent reader: LibreOffice converts
// the Word, workbook and presentation files, poppler reads the PDFs and
// Python's email package parses the message. A missing tool fails the test.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { buildExport, type BuildResult } from './build';
import { SAMPLE_DESCRIPTIONS, sampleContext } from './samples';

const MADE_AT = new Date(Date.UTC(2026, 0, 5, 9, 0, 0));
const now = () => MADE_AT;
let dir = '';

function run(tool: string, args: string[], timeoutMs = 60_000, input?: string): string {
  return execFileSync(tool, args, { encoding: 'utf8', timeout: timeoutMs, input, stdio: ['pipe', 'pipe', 'pipe'] });
}

/** pdftotext output on one line, so that texts wrapped across lines still match. */
function pdfText(path: string): string {
  return run('pdftotext', ['-enc', 'UTF-8', path, '-']).replace(/\s+/g, ' ');
}

async function build(description: unknown, name: string, overrides = {}): Promise<{ result: BuildResult; path: string }> {
  const result = await buildExport(description, sampleContext(overrides), { now, rasterise: null });
  const path = join(dir, `${name}.${result.file.extension}`);
  writeFileSync(path, result.file.bytes);
  return { result, path };
}

beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), 'crv-export-'));
});

afterAll(() => {
  if (dir) rmSync(dir, { recursive: true, force: true });
});

describe('office files open in LibreOffice', () => {
  it('converts the Word, workbook, presentation and fallback files to PDF with their texts', async () => {
    const docx = await build(SAMPLE_DESCRIPTIONS.docx, 'plan');
    const xlsx = await build(SAMPLE_DESCRIPTIONS.xlsx, 'tracker');
    const pptx = await build(SAMPLE_DESCRIPTIONS.pptx, 'review');
    const answer = await build(null, 'answer', { font: 'Georgia' });
    expect([docx, xlsx, pptx].map((b) => b.result.fellBackToWord)).toEqual([false, false, false]);
    expect(answer.result.fallbackReason).toBe('missing');

    const profile = join(dir, 'lo-profile');
    const outDir = join(dir, 'pdf');
    run(
      'libreoffice',
      [`-env:UserInstallation=file://${profile}`, '--headless', '--convert-to', 'pdf', '--outdir', outDir, docx.path, xlsx.path, pptx.path, answer.path],
      240_000,
    );
    for (const name of ['plan', 'tracker', 'review', 'answer']) expect(existsSync(join(outDir, `${name}.pdf`)), name).toBe(true);

    const plan = pdfText(join(outDir, 'plan.pdf'));
    for (const text of ['P-101 pump maintenance plan', 'Purpose and scope', 'Seal leak check', 'Reliability tech', 'Meridian Pharma Ltd', 'AI-assisted draft — review before use', 'Page 1 of']) {
      expect(plan).toContain(text);
    }

    const tracker = pdfText(join(outDir, 'tracker.pdf'));
    // The formulas are computed by the reader: 52 × 0.25 × 450 = 5850, the total 28750 and the spread of the four costs 6663.
    for (const text of ['Seal leak check', '5850', '28750', '6663', 'Mechanical seal kit', 'Assumptions', 'Left as text: it uses WEBSERVICE']) {
      expect(tracker).toContain(text);
    }

    const review = pdfText(join(outDir, 'review.pdf'));
    for (const text of ['P-101 maintenance plan review', 'Weekly checks (continued)', 'Check 11: guard in place', '• Approve the quarterly alignment check. • Order two spare seal kits.']) {
      expect(review).toContain(text);
    }

    const fallback = pdfText(join(outDir, 'answer.pdf'));
    for (const text of ['Centrifugal pump P-101 maintenance plan', 'Weekly checks', 'drive end, horizontal and vertical', 'Alignment check | laser', 'the PM procedure (PM-ENG-014)']) {
      expect(fallback).toContain(text);
    }
    expect(fallback).not.toContain('never appears in a document');
  }, 300_000);
});

describe('PDF opens in poppler', () => {
  it('passes pdfinfo with its properties and shows its texts, Greek included', async () => {
    const withGreek = structuredClone(SAMPLE_DESCRIPTIONS.pdf) as { docx: { sections: { paragraphs?: string[] }[] } };
    withGreek.docx.sections[0].paragraphs!.push('Label on the Athens site: αντλία νερού P-101.');
    const { path } = await build(withGreek, 'plan-times', { font: 'Times New Roman' });
    const info = run('pdfinfo', [path]);
    expect(info).toMatch(/^Title:\s+P-101 pump maintenance plan$/m);
    expect(info).toMatch(/^Author:\s+Asha Rao$/m);
    expect(info).toMatch(/^Subject:\s+Engineering$/m);
    expect(info).toMatch(/^Page size:\s+595\.28 x 841\.89 pts \(A4\)$/m);
    const text = pdfText(path);
    for (const t of ['P-101 pump maintenance plan', 'Purpose and scope', 'αντλία νερού', 'Alignment check', 'Asha Rao • 05-01-2026 • AI-assisted draft — review before use', 'Page 1 of 1']) {
      expect(text).toContain(t);
    }
    const fonts = run('pdffonts', [path]);
    expect(fonts).toContain('Times-Roman');
    expect(fonts).toMatch(/Roboto-Regular/);
  }, 60_000);
});

describe('e-mail parses in Python', () => {
  it('has the same subject and body', async () => {
    const { path, result } = await build(SAMPLE_DESCRIPTIONS.email, 'mail');
    const script = [
      'import email, email.policy, json, sys',
      'msg = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)',
      'print(json.dumps({"subject": msg["subject"], "comments": msg["comments"], "unsent": msg["x-unsent"], "date": msg["date"],',
      '  "body": msg.get_content(), "defects": [str(d) for d in msg.defects]}))',
    ].join('\n');
    const parsed = JSON.parse(run('python3', ['-c', script, path]));
    expect(result.preview).toMatchObject({ kind: 'email' });
    expect(parsed).toEqual({
      subject: 'P-101 centrifugal pump — maintenance plan for your review',
      comments: 'AI-assisted draft — review before use',
      unsent: '1',
      date: 'Mon, 05 Jan 2026 14:30:00 +0530',
      body: SAMPLE_DESCRIPTIONS.email.type === 'email' ? SAMPLE_DESCRIPTIONS.email.email.body.replace(/\n/g, '\r\n') : '',
      defects: [],
    });
    expect(readFileSync(path).includes(Buffer.from('\n'))).toBe(true);
  }, 60_000);
});
