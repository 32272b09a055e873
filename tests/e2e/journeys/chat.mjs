// Conversations on the real app against the server bundle on the platform
// stand-in, with loopback doubles of the AI providers: an answer streamed in
// the user's domain, a question refused with the department it belongs to, a
// cut-off answer continued, Quick Create of a Word document and of a mail
// saved to disk, and the daily limit reached.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { setRoute } from '../../../server/tests/support/ai_chat.ts';
import {
  ask, byTestId, clickTestId, downloadFromPreview, openChat, waitForFile, waitForPreview, waitForStatus, waitForText,
} from '../chat_support.mjs';
import { withCompanyServer } from '../company_server.mjs';
import { assert, saveScreenshot } from '../harness.mjs';
import { fill, pageText } from '../signin_support.mjs';

async function streamAndRefuse(context, appearance) {
  await withCompanyServer(async (running) => {
    // The classifier (OpenAI's double) sorts questions; Anthropic's answers them.
    await setRoute(running.server, running.providerIds.anthropic, 'claude-sonnet-5-5', {
      classifierProviderId: running.providerIds.openai, classifierModel: 'gpt-test-classifier',
    });
    const { driver, asha } = await openChat(context, running, appearance, `chat-signin-${appearance}`);
    try {
      await saveScreenshot(driver, context, `chat-empty-${appearance}`);
      const answer = Array.from({ length: 24 }, (_, i) => `${i === 0 ? '## Deviation handling\n\n' : ''}- Step ${i + 1}: record, assess and review.\n`);
      running.providers.doubles.openai.script({ chunks: ['{"decision":"allowed"}'] });
      running.providers.doubles.anthropic.script({ chunks: answer, chunkDelayMs: 150, inputTokens: 1200, outputTokens: 240 });
      await ask(driver, 'How do we handle a deviation found during batch review?');
      await waitForStatus(driver, 'The answer is being written.');
      await waitForText(driver, /Step 3: record/);
      await saveScreenshot(driver, context, `chat-streaming-${appearance}`);
      await waitForStatus(driver, 'Answer ready.');
      const text = await pageText(driver);
      assert.match(text, /Step 24: record, assess and review\./);
      assert.match(text, /AI-generated with Claude Sonnet 5\.5 • 1,440 tokens • Review before use\./);
      const [used] = await running.query(
        'select sum(input_tokens + output_tokens)::int as n from public.usage_daily where user_id = $1', [asha.id]);
      assert.ok(text.includes(`${(150_000 - used.n).toLocaleString('en-US')} tokens left today`), 'the meter shows what is left');
      await saveScreenshot(driver, context, `chat-answer-${appearance}`);

      running.providers.doubles.openai.script({ chunks: ['{"decision":"blocked","suggestedDomain":"HR"}'] });
      await ask(driver, 'How many casual leaves do I get this year?');
      await waitForStatus(driver, 'The question was not answered. See the note.');
      const refused = await pageText(driver);
      assert.match(refused, /Outside the QA \/ QC \/ Validation domain/);
      assert.match(refused, /Suggested department: HR \(Human Resources\)/);
      assert.match(refused, /I can help with:/);
      await saveScreenshot(driver, context, `chat-refused-${appearance}`);

      const rows = await running.query(
        'select decision, decision_stage from public.prompt_log where user_id = $1 order by created_at', [asha.id]);
      assert.deepEqual(rows.map((r) => `${r.decision}/${r.decision_stage}`), ['allowed/null', 'blocked/classifier']);
    } finally {
      await driver.stop();
    }
  }, { providers: true });
}

export const journeys = [
  { name: 'chat: an answer streams in the domain; an out-of-domain question names its department (light)', run: (c) => streamAndRefuse(c, 'light') },
  { name: 'chat: an answer streams in the domain; an out-of-domain question names its department (dark)', run: (c) => streamAndRefuse(c, 'dark') },
  {
    name: 'chat: a cut-off answer is continued',
    async run(context) {
      await withCompanyServer(async (running) => {
        const { driver } = await openChat(context, running, 'light', 'chat-continue-signin');
        try {
          running.providers.doubles.anthropic.script(
            { chunks: ['1. Isolate the energy sources.\n', '2. Apply the locks'], stop: 'max_tokens' },
            { chunks: [' and tags.\n3. Verify zero energy.'] },
          );
          await ask(driver, 'List the LOTO steps for the granulator');
          await waitForStatus(driver, 'Answer ready.');
          await waitForText(driver, /length limit/);
          await saveScreenshot(driver, context, 'chat-cut-off-light');
          await clickTestId(driver, 'continue');
          await waitForText(driver, /3\. Verify zero energy\./);
          await waitForStatus(driver, 'Answer ready.');
          const [first, second] = running.providers.doubles.anthropic.requests;
          assert.ok(first && second, 'two questions reached the provider');
          assert.match(JSON.stringify(second.body), /Continue exactly where you stopped\./);
          assert.match(JSON.stringify(second.body), /Apply the locks/, 'the cut-off answer went along as history');
          await saveScreenshot(driver, context, 'chat-continued-light');
        } finally {
          await driver.stop();
        }
      }, { providers: true });
    },
  },
  {
    name: 'chat: Quick Create makes a Word document that is saved and opens in LibreOffice (dark)',
    async run(context) {
      await withCompanyServer(async (running) => {
        const { driver, saveTo } = await openChat(context, running, 'dark', 'chat-sop-signin');
        try {
          const file = {
            type: 'docx', title: 'SOP for cleaning the FBD',
            docx: { sections: [
              { heading: 'Purpose', paragraphs: ['To clean the fluid bed dryer between batches.'] },
              { heading: 'Procedure', bullets: ['Dismantle the bag filter.', 'Wash with purified water.', 'Dry and inspect.'] },
              { heading: 'Records', table: { headers: ['Step', 'Done by'], rows: [['Wash', ''], ['Inspect', '']] } },
            ] },
          };
          running.providers.doubles.anthropic.script({
            chunks: ['The SOP covers purpose, procedure and records.\n', `<<<FILE\n${JSON.stringify(file)}\nFILE>>>\n`],
          });
          await clickTestId(driver, 'quick-create-sop');
          await driver.waitFor('the Quick Create dialog', () => byTestId(driver, 'quick-create-dialog'));
          // The field is filled again until Start takes it: the chat's cards may be drawn again as the
          // domain's policy arrives just after the dialog opens.
          await driver.waitFor('Start enabled by the filled field', async () => {
            await fill(driver, 'Equipment or process', 'Fluid bed dryer cleaning');
            return driver.execute(`return document.querySelector('[data-testid="quick-create-start"]')?.disabled === false;`);
          });
          await saveScreenshot(driver, context, 'chat-quick-create-dark');
          await clickTestId(driver, 'quick-create-start');
          await waitForStatus(driver, 'Answer ready.');
          const [request] = running.providers.doubles.anthropic.requests;
          assert.match(JSON.stringify(request.body), /Prepare a Standard Operating Procedure \(SOP\) as a Word document\./);
          await saveScreenshot(driver, context, 'chat-file-answer-dark');
          await clickTestId(driver, 'export-chip');
          await waitForPreview(driver);
          await downloadFromPreview(driver);
          const saved = await waitForFile(saveTo, '.docx');
          await waitForText(driver, /Saved:/);
          const pdfDir = mkdtempSync(join(tmpdir(), 'corvane-converted-'));
          execFileSync('soffice', ['--headless', `-env:UserInstallation=file://${pdfDir}/profile`, '--convert-to', 'pdf', '--outdir', pdfDir, saved],
            { stdio: 'ignore', timeout: 120000 });
          const pdf = readdirSync(pdfDir).find((f) => f.endsWith('.pdf'));
          assert.ok(pdf && readFileSync(join(pdfDir, pdf)).subarray(0, 5).toString() === '%PDF-', 'LibreOffice converts the saved document');
          const [logged] = await running.query('select export_type from public.export_log order by created_at desc limit 1');
          assert.equal(logged?.export_type, 'docx', 'the export is recorded');
        } finally {
          await driver.stop();
        }
      }, { providers: true });
    },
  },
  {
    name: 'chat: Write a mail drafts a mail that is saved as an .eml file',
    async run(context) {
      await withCompanyServer(async (running) => {
        const { driver, saveTo } = await openChat(context, running, 'light', 'chat-mail-signin');
        try {
          const mail = { type: 'email', title: 'Calibration due', email: { subject: 'Calibration of balance B-12 due', body: 'Dear Engineering team,\n\nThe balance B-12 is due for calibration on 20 December.\n\nRegards,\nAsha' } };
          running.providers.doubles.anthropic.script({
            chunks: ['Subject: Calibration of balance B-12 due\n\nDear Engineering team, …\n', `<<<FILE\n${JSON.stringify(mail)}\nFILE>>>\n`],
          });
          await clickTestId(driver, 'quick-create-mail');
          await fill(driver, 'To', 'Engineering');
          await fill(driver, 'Subject or purpose', 'Calibration of balance B-12 due');
          await clickTestId(driver, 'quick-create-start');
          await waitForStatus(driver, 'Answer ready.');
          assert.match(await pageText(driver), /Write a mail: any workplace topic\./);
          await saveScreenshot(driver, context, 'chat-mail-light');
          await clickTestId(driver, 'export-chip');
          await waitForPreview(driver);
          await downloadFromPreview(driver);
          const saved = await waitForFile(saveTo, '.eml');
          const eml = readFileSync(saved, 'utf8');
          assert.match(eml, /^Subject: Calibration of balance B-12 due\r$/m);
          assert.match(eml, /^X-Unsent: 1\r$/m, 'mail programs open it as a draft');
          const body = Buffer.from(eml.split('\r\n\r\n')[1].replace(/\s+/g, ''), 'base64').toString('utf8');
          assert.match(body, /due for calibration on 20 December/);
          const [request] = running.providers.doubles.anthropic.requests;
          assert.match(JSON.stringify(request.body), /Write a mail\.\\nTo: Engineering/);
        } finally {
          await driver.stop();
        }
      }, { providers: true });
    },
  },
  {
    name: 'chat: the daily limit reached refuses the question and the meter says so (dark)',
    async run(context) {
      await withCompanyServer(async (running) => {
        const { driver, asha } = await openChat(context, running, 'dark', 'chat-limit-signin');
        try {
          await running.query('update public.profiles set daily_token_limit = 2000 where id = $1', [asha.id]);
          running.providers.doubles.anthropic.script({ inputTokens: 1500, outputTokens: 600 });
          await ask(driver, 'What is a CAPA?');
          await waitForStatus(driver, 'Answer ready.');
          await waitForText(driver, /Today’s AI limit reached/);
          await ask(driver, 'And a change control?');
          await waitForStatus(driver, 'The question was not answered. See the note.');
          const text = await pageText(driver);
          assert.match(text, /You have used today's AI limit\. It resets at midnight \(IST\)\./);
          assert.equal(running.providers.doubles.anthropic.requests.length, 1, 'the refused question reached no provider');
          await saveScreenshot(driver, context, 'chat-limit-dark');
        } finally {
          await driver.stop();
        }
      }, { providers: true });
    },
  },
];

