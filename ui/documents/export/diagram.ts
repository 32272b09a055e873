// Drawings from Mermaid source: rendered with a locked-down configuration, made
// safe, framed with the title and the stamp.
import type { MermaidConfig } from 'mermaid';
import { chartFontFamily } from './chart';

export const DIAGRAM_ID_PREFIX = 'corvane-diagram-';

/** Renders Mermaid source to SVG text with the given configuration. */
export type MermaidRenderer = (id: string, source: string, config: MermaidConfig) => Promise<string>;

/** The source without a leading front-matter block or any "%%{ … }%%" directive, trimmed. */
export function cleanMermaidSource(source: string): string {
  let text = source.replace(/\r\n?/g, '\n');
  text = text.replace(/^\s*---[ \t]*\n[\s\S]*?\n---[ \t]*(?:\n|$)/, '');
  text = text.replace(/%%\{[\s\S]*?\}%%/g, '');
  return text.trim();
}

export function mermaidConfig(font: string): MermaidConfig {
  return {
    startOnLoad: false,
    securityLevel: 'strict',
    htmlLabels: false,
    flowchart: { htmlLabels: false },
    deterministicIds: true,
    deterministicIDSeed: 'corvane',
    maxTextSize: 20_000,
    maxEdges: 500,
    suppressErrorRendering: true,
    theme: 'base',
    themeVariables: {
      fontFamily: chartFontFamily(font),
      primaryColor: '#E0F2FE',
      primaryBorderColor: '#0369A1',
      primaryTextColor: '#0F172A',
      secondaryColor: '#F0F9FF',
      tertiaryColor: '#FFFFFF',
      lineColor: '#334155',
      textColor: '#0F172A',
    },
  };
}

let diagramCounter = 0;

/** The element id of the next drawing. */
export function nextDiagramId(): string {
  diagramCounter += 1;
  return DIAGRAM_ID_PREFIX + diagramCounter;
}

/** The platform's Mermaid: the library itself, which needs the web view's page to measure text. */
export const platformMermaidRenderer: MermaidRenderer = async (id, source, config) => {
  const mermaid = (await import('mermaid')).default;
  mermaid.initialize(config);
  const { svg } = await mermaid.render(id, source);
  return svg;
};
