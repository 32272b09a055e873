// Writes one made file per type, from the pump maintenance answer, into
// build/samples so that a person can open them.
import { expect, it } from 'vitest';
import { buildExport } from './build';
import { SAMPLE_DESCRIPTIONS, sampleContext } from './samples';
import { writeSample } from './samples_output';

const now = () => new Date();

it.each(['docx', 'pdf', 'xlsx', 'pptx', 'chart', 'email'])('writes the %s sample', async (type) => {
  const result = await buildExport(SAMPLE_DESCRIPTIONS[type], sampleContext({ dateIst: '' }), { now, rasterise: null });
  expect(result.fellBackToWord).toBe(false);
  console.log(writeSample(result, type).join('\n'));
});

it('writes the answer as a Word document ("Download as Word")', async () => {
  const result = await buildExport(null, sampleContext({ dateIst: '', font: 'Georgia' }), { now });
  console.log(writeSample(result, 'answer-as-word').join('\n'));
});
