// A realistic answer about a centrifugal pump maintenance plan, with one file
// description per type. Used by the sample set and by the reader checks.
import type { FileDescription } from './file_description';
import { context, makePng } from './test_fixtures';
import type { ExportContext } from './context';

export const SAMPLE_ANSWER = `# Centrifugal pump P-101 maintenance plan

This plan covers the **purified water transfer pump P-101** (Grundfos CR 32, 7.5 kW) in the utility block. It follows the
manufacturer's manual and the site's *preventive maintenance* procedure; see [the PM procedure](PM-ENG-014).

## Weekly checks

1. Record suction and discharge pressure at the duty point.
2. Check the mechanical seal for leaks; a drip rate above 5 drops per minute needs a work order.
3. Measure vibration at both bearings:
  1. drive end, horizontal and vertical;
  2. non-drive end, horizontal and vertical.
4. Listen for cavitation noise and check that the strainer \`ΔP\` is below 0.3 bar.

## Quarterly tasks

- Re-grease the motor bearings (12 g of Polyrex EM each).
- Check coupling alignment; tolerance 0.05 mm parallel, 0.05 mm/100 mm angular.
- Inspect the base-plate bolts and grout.

| Task | Frequency | Owner | Time (h) |
|---|---|---|---|
| Seal leak check | Weekly | Operator | 0.25 |
| Vibration reading | Weekly | Reliability tech | 0.5 |
| Bearing re-greasing | Quarterly | Mechanic | 1 |
| Alignment check \\| laser | Quarterly | Mechanic | 2 |

> Stop the pump at once if vibration exceeds 7.1 mm/s RMS (ISO 10816-3, zone D).

\`\`\`corvane-export
{"type":"docx","title":"this block is the file description and never appears in a document"}
\`\`\`
`;

export function sampleContext(overrides: Partial<ExportContext> = {}): ExportContext {
  return context({ answerText: SAMPLE_ANSWER, logoPng: makePng(240, 80), ...overrides });
}

const SECTIONS = [
  {
    heading: 'Purpose and scope',
    paragraphs: [
      'This plan keeps purified water transfer pump P-101 reliable between annual overhauls.\nIt applies to the pump, its motor, coupling and base plate.',
    ],
  },
  {
    heading: 'Weekly checks',
    bullets: ['Record suction and discharge pressure.', 'Check the mechanical seal for leaks.', 'Measure vibration at both bearings (limit 4.5 mm/s RMS).'],
  },
  {
    heading: 'Schedule',
    table: {
      headers: ['Task', 'Frequency', 'Owner', 'Time (h)'],
      rows: [
        ['Seal leak check', 'Weekly', 'Operator', 0.25],
        ['Vibration reading', 'Weekly', 'Reliability tech', 0.5],
        ['Bearing re-greasing', 'Quarterly', 'Mechanic', 1],
        ['Alignment check', 'Quarterly', 'Mechanic', 2],
      ],
    },
  },
];

export const SAMPLE_DESCRIPTIONS: Record<string, FileDescription> = {
  docx: { type: 'docx', title: 'P-101 pump maintenance plan', docx: { sections: SECTIONS } },
  pdf: { type: 'pdf', title: 'P-101 pump maintenance plan', docx: { sections: SECTIONS } },
  xlsx: {
    type: 'xlsx',
    title: 'P-101 maintenance cost tracker',
    xlsx: {
      sheets: [
        {
          name: 'Tasks',
          columns: [{ header: 'Task' }, { header: 'Frequency' }, { header: 'Times per year' }, { header: 'Hours each' }, { header: 'Rate (INR/h)' }, { header: 'Cost per year (INR)' }],
          rows: [
            ['Seal leak check', 'Weekly', 52, 0.25, 450],
            ['Vibration reading', 'Weekly', 52, 0.5, 650],
            ['Bearing re-greasing', 'Quarterly', 4, 1, 500],
            ['Alignment check', 'Quarterly', 4, 2, 500],
          ],
          formulas: [
            { cell: 'F2', formula: '=C2*D2*E2' },
            { cell: 'F3', formula: '=C3*D3*E3' },
            { cell: 'F4', formula: '=C4*D4*E4' },
            { cell: 'F5', formula: '=C5*D5*E5' },
            { cell: 'E7', formula: '="Total"' },
            { cell: 'F7', formula: '=SUM(F2:F5)' },
            { cell: 'E8', formula: '="Spread"' },
            { cell: 'F8', formula: '=ROUND(STDEV.S(F2:F5),0)' },
            { cell: 'E9', formula: '="Live rate"' },
            { cell: 'F9', formula: '=WEBSERVICE("https://example.com/rates?pump=P-101")' },
          ],
        },
        { name: 'Spares', columns: [{ header: 'Part' }, { header: 'Qty' }, { header: 'In stock' }], rows: [['Mechanical seal kit', 2, true], ['Bearing 6309-2Z', 2, false]] },
      ],
    },
  },
  pptx: {
    type: 'pptx',
    title: 'P-101 maintenance plan review',
    pptx: {
      slides: [
        { title: 'Why this plan', bullets: ['Three seal failures in 2025 stopped the purified water loop for 31 hours.', 'Vibration trend rose from 2.1 to 3.8 mm/s RMS.'], notes: 'Open with the downtime figure.' },
        {
          title: 'Weekly checks',
          bullets: Array.from({ length: 11 }, (_, i) => `Check ${i + 1}: ${['seal leak', 'suction pressure', 'discharge pressure', 'DE vibration', 'NDE vibration', 'motor current', 'bearing temperature', 'strainer ΔP', 'noise', 'base-plate bolts', 'guard in place'][i]}`),
          notes: 'The operator round takes about 15 minutes.',
        },
        { title: 'Next steps', bullets: ['Approve the **quarterly** alignment check.', 'Order two spare seal kits.'] },
      ],
    },
  },
  chart: {
    type: 'chart',
    title: 'P-101 vibration trend (mm/s RMS)',
    chart: {
      kind: 'line',
      labels: ['Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'],
      series: [
        { name: 'Drive end', values: [2.1, 2.3, 2.6, 3.0, 3.4, 3.8] },
        { name: 'Non-drive end', values: [1.8, 1.9, 2.0, 2.4, 2.7, 3.1] },
      ],
    },
  },
  diagram: {
    type: 'diagram',
    title: 'P-101 weekly check flow',
    diagram: {
      mermaid: `flowchart TD
  A[Start weekly round] --> B{Seal leaking?}
  B -- Yes --> C[Raise work order]
  B -- No --> D[Measure vibration]
  D --> E{Above 4.5 mm/s?}
  E -- Yes --> C
  E -- No --> F[Record readings]
  C --> F`,
    },
  },
  email: {
    type: 'email',
    title: 'P-101 maintenance plan for review',
    email: {
      subject: 'P-101 centrifugal pump — maintenance plan for your review',
      body: 'Dear Ravi,\n\nPlease find the draft maintenance plan for pump P-101 attached.\nThe main change is a quarterly laser alignment check.\n\nRegards,\nAsha',
    },
  },
};
