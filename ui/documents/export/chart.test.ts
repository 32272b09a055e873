import { describe, expect, it } from 'vitest';
import { chartOption, pieSlices, renderChartSvg } from './chart';
import { normaliseContext } from './context';
import type { ChartDescription } from './file_description';
import { context, MADE_AT } from './test_fixtures';

const ctx = normaliseContext(context({ font: 'Times New Roman' }), MADE_AT).context;

describe('pie rules', () => {
  it('leaves out zero and negative slices with a warning', () => {
    expect(pieSlices(['A', 'B', 'C'], [5, 0, -2])).toEqual({
      slices: [{ name: 'A', value: 5 }],
      warnings: ['2 slice(s) with a zero or negative value were left out of the pie.'],
    });
  });

  it('combines slices beyond the seventh as "Other"', () => {
    const labels = Array.from({ length: 12 }, (_, i) => `L${i + 1}`);
    const { slices, warnings } = pieSlices(labels, labels.map((_, i) => i + 1));
    expect(slices).toHaveLength(8);
    expect(slices[7]).toEqual({ name: 'Other', value: 8 + 9 + 10 + 11 + 12 });
    expect(warnings).toEqual(['The last 5 slices were combined as "Other" (a pie shows at most 8).']);
  });

  it('draws only the first series of a pie, counting a missing value as 0', () => {
    const chart: ChartDescription = { kind: 'pie', labels: ['a', 'b'], series: [{ name: 'Hours', values: [3, null] }, { values: [1, 1] }] };
    const { option, warnings } = chartOption('Split', chart, ctx);
    expect(warnings).toEqual(['A pie chart shows one series; only "Hours" is drawn.', '1 slice(s) with a zero or negative value were left out of the pie.']);
    expect((option.series as { data: unknown }[])[0].data).toEqual([{ name: 'a', value: 3 }]);
  });
});

describe('bar and line charts', () => {
  it('draws at most 8 series with default names', () => {
    const chart: ChartDescription = { kind: 'bar', labels: ['Q1'], series: Array.from({ length: 10 }, () => ({ values: [1] })) };
    const { option, warnings } = chartOption('Costs', chart, ctx);
    expect(warnings).toEqual(['Only the first 8 of 10 series are drawn.']);
    expect((option.series as { name: string }[]).map((s) => s.name)).toEqual(Array.from({ length: 8 }, (_, i) => `Series ${i + 1}`));
    expect(option.grid).toMatchObject({ top: 100, bottom: 72, left: 32, right: 32 });
  });

  it.each([
    [60, true],
    [61, false],
  ])('a line chart with %i labels shows markers: %s', (count, shown) => {
    const labels = Array.from({ length: count }, (_, i) => `D${i}`);
    const { option } = chartOption('Trend', { kind: 'line', labels, series: [{ name: 'Flow', values: labels.map((_, i) => i) }] }, ctx);
    expect((option.series as { showSymbol: boolean }[])[0].showSymbol).toBe(shown);
    expect(option.yAxis).toMatchObject({ name: 'Flow' });
    expect(option.legend).toBeUndefined();
  });

  it('renders an SVG of 960 × 540 with the title, the stamp and the font', () => {
    const { svg } = renderChartSvg('Monthly pump hours', { kind: 'bar', labels: ['Jan', 'Feb'], series: [{ name: 'P-101', values: [310, 290] }] }, ctx);
    expect(svg).toMatch(/^<svg[^>]*width="960" height="540"/);
    for (const text of ['Monthly pump hours', 'Meridian Pharma Ltd • Engineering • Asha Rao • 05-01-2026', 'AI-assisted draft — review before use', 'Jan']) {
      expect(svg).toContain(text);
    }
    expect(svg).toContain("'Times New Roman', Calibri, Carlito, Arial, sans-serif");
  });
});
