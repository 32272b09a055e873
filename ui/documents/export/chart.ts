// The chart builder: a bar, line or pie chart as an SVG picture of 960 × 540
// with the title and the stamp, drawn without a page.
import * as echarts from 'echarts';
import { fullStampLine, type NormalisedContext } from './context';
import type { ChartDescription } from './file_description';
import { oneLine } from './text_forms';

export const CHART_WIDTH = 960;
export const CHART_HEIGHT = 540;
export const MAX_SERIES = 8;
export const MAX_SLICES = 8;
export const PALETTE = ['#0369A1', '#EB6834', '#1BAF7A', '#EDA100', '#E87BA4', '#008300', '#4A3AA7', '#E34948'];
const COLOURS = { title: '#0B3A5B', text: '#334155', muted: '#475569', axis: '#94A3B8', grid: '#E2E8F0' };

export function chartFontFamily(font: string): string {
  const base = 'Calibri, Carlito, Arial, sans-serif';
  if (font === 'Calibri') return base;
  return (font.includes(' ') ? `'${font}'` : font) + ', ' + base;
}

interface Slice {
  name: string;
  value: number;
}

/** The slices a pie draws: positive values only, at most 8 with the rest as "Other". */
export function pieSlices(labels: string[], values: (number | null)[]): { slices: Slice[]; warnings: string[] } {
  const warnings: string[] = [];
  const all = labels.map((label, i) => ({ name: oneLine(label), value: values[i] ?? 0 }));
  const positive = all.filter((s) => s.value > 0);
  const dropped = all.length - positive.length;
  if (dropped > 0) warnings.push(`${dropped} slice(s) with a zero or negative value were left out of the pie.`);
  if (positive.length <= MAX_SLICES) return { slices: positive, warnings };
  const kept = positive.slice(0, MAX_SLICES - 1);
  const rest = positive.slice(MAX_SLICES - 1);
  kept.push({ name: 'Other', value: rest.reduce((sum, s) => sum + s.value, 0) });
  warnings.push(`The last ${rest.length} slices were combined as "Other" (a pie shows at most ${MAX_SLICES}).`);
  return { slices: kept, warnings };
}

export function chartOption(title: string, chart: ChartDescription, ctx: NormalisedContext): { option: echarts.EChartsOption; warnings: string[] } {
  const warnings: string[] = [];
  const named = chart.series.map((s, i) => ({ name: oneLine(s.name ?? '') || `Series ${i + 1}`, values: s.values }));
  if (named.length > MAX_SERIES) warnings.push(`Only the first ${MAX_SERIES} of ${named.length} series are drawn.`);
  const series = named.slice(0, MAX_SERIES);
  const labels = chart.labels.map(oneLine);

  const common: echarts.EChartsOption = {
    animation: false,
    backgroundColor: '#FFFFFF',
    color: PALETTE,
    textStyle: { fontFamily: chartFontFamily(ctx.font), color: COLOURS.text },
    title: [
      { text: title, left: 24, top: 18, textStyle: { fontSize: 20, fontWeight: 'bold', color: COLOURS.title, width: 912, overflow: 'truncate' } },
      {
        text: fullStampLine(ctx.stamp),
        left: 'center',
        bottom: 26,
        textStyle: { fontSize: 11, fontWeight: 'normal', color: COLOURS.muted, width: 912, overflow: 'truncate' },
      },
      { text: ctx.stamp.notice, left: 'center', bottom: 8, textStyle: { fontSize: 11, fontWeight: 'normal', color: COLOURS.muted } },
    ],
  };

  if (chart.kind === 'pie') {
    const first = series[0];
    if (chart.series.length > 1) warnings.push(`A pie chart shows one series; only "${first.name}" is drawn.`);
    const pie = pieSlices(labels, first.values);
    warnings.push(...pie.warnings);
    return {
      option: {
        ...common,
        legend: { left: 24, top: 56, textStyle: { color: COLOURS.text } },
        series: [
          {
            type: 'pie',
            name: first.name,
            radius: '58%',
            center: ['50%', '56%'],
            itemStyle: { borderColor: '#FFFFFF', borderWidth: 2 },
            label: { formatter: '{b}: {c}', color: COLOURS.text },
            data: pie.slices,
          },
        ],
      },
      warnings,
    };
  }

  const withLegend = series.length > 1;
  const option: echarts.EChartsOption = {
    ...common,
    ...(withLegend ? { legend: { left: 24, top: 56, textStyle: { color: COLOURS.text } } } : {}),
    grid: { left: 32, right: 32, top: withLegend ? 100 : 76, bottom: 72, containLabel: true },
    xAxis: {
      type: 'category',
      data: labels,
      axisLine: { lineStyle: { color: COLOURS.axis } },
      axisTick: { show: false },
      axisLabel: { color: COLOURS.muted, hideOverlap: true },
    },
    yAxis: {
      type: 'value',
      splitLine: { lineStyle: { color: COLOURS.grid } },
      axisLabel: { color: COLOURS.muted },
      ...(series.length === 1 ? { name: series[0].name, nameTextStyle: { color: COLOURS.muted } } : {}),
    },
    series: series.map((s) =>
      chart.kind === 'bar'
        ? { type: 'bar' as const, name: s.name, data: s.values, barMaxWidth: 48, barGap: '8%', itemStyle: { borderRadius: [4, 4, 0, 0] } }
        : {
            type: 'line' as const,
            name: s.name,
            data: s.values,
            lineStyle: { width: 2 },
            symbol: 'circle',
            symbolSize: 8,
            showSymbol: labels.length <= 60,
          },
    ),
  };
  return { option, warnings };
}

export function renderChartSvg(title: string, chart: ChartDescription, ctx: NormalisedContext): { svg: string; warnings: string[] } {
  const { option, warnings } = chartOption(title, chart, ctx);
  const instance = echarts.init(null, null, { renderer: 'svg', ssr: true, width: CHART_WIDTH, height: CHART_HEIGHT });
  try {
    instance.setOption(option);
    return { svg: instance.renderToSVGString(), warnings };
  } finally {
    instance.dispose();
  }
}
