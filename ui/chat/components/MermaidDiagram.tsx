// A ```mermaid block of an answer, drawn as a diagram. Mermaid runs with the
// locked-down configuration of the files made from answers; its SVG is made
// safe and shown as a picture (an <img>), where nothing in it can run or
// fetch. Until the drawing is ready, and when Mermaid cannot read the source,
// the block shows its text.
import { createContext } from 'preact';
import { useContext, useEffect, useState } from 'preact/hooks';

import type { MermaidRenderer } from '../../documents/export/diagram';

/** The platform's Mermaid, loaded with the drawing code on the first diagram. */
const lazyPlatformRenderer: MermaidRenderer = async (id, source, config) =>
  (await import('../../documents/export/diagram')).platformMermaidRenderer(id, source, config);

/** Which Mermaid draws the diagrams of answers; tests provide their own. */
export const MermaidRendererContext = createContext<MermaidRenderer>(lazyPlatformRenderer);

const MAX_SOURCE_CHARS = 20_000;
const MAX_CACHED = 60;
/** Source → picture address, or null when the source could not be drawn. */
const drawn = new Map<string, string | null>();
const pending = new Map<string, Promise<string | null>>();

async function draw(renderer: MermaidRenderer, code: string): Promise<string | null> {
  try {
    const [diagram, sanitise, context] = await Promise.all([
      import('../../documents/export/diagram'),
      import('../../documents/export/svg_sanitize'),
      import('../../documents/export/context'),
    ]);
    const source = diagram.cleanMermaidSource(code);
    if (source === '') return null;
    const config = diagram.mermaidConfig(context.DEFAULT_FONT);
    const svg = sanitise.makeSvgSafe(await renderer(diagram.nextDiagramId(), source, config));
    if (!/<svg\b/i.test(svg)) return null;
    return 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(svg);
  } catch {
    return null;
  }
}

function picture(renderer: MermaidRenderer, source: string): Promise<string | null> {
  let running = pending.get(source);
  if (!running) {
    running = draw(renderer, source).then((address) => {
      pending.delete(source);
      if (drawn.size >= MAX_CACHED) drawn.delete(drawn.keys().next().value!);
      drawn.set(source, address);
      return address;
    });
    pending.set(source, running);
  }
  return running;
}

export interface MermaidDiagramProps {
  /** The block's text. */
  code: string;
  /** False while the block is still being written: it is then shown as text. */
  complete: boolean;
}

export function MermaidDiagram({ code, complete }: MermaidDiagramProps) {
  const renderer = useContext(MermaidRendererContext);
  const source = code.trim();
  const usable = complete && source !== '' && source.length <= MAX_SOURCE_CHARS;
  const [address, setAddress] = useState<string | null | undefined>(() => (usable ? drawn.get(source) : null));

  useEffect(() => {
    if (!usable) {
      setAddress(null);
      return undefined;
    }
    const known = drawn.get(source);
    if (known !== undefined) {
      setAddress(known);
      return undefined;
    }
    let current = true;
    setAddress(undefined);
    void picture(renderer, source).then((result) => {
      if (current) setAddress(result);
    });
    return () => {
      current = false;
    };
  }, [usable, source, renderer]);

  if (address) {
    return (
      <figure class="answer__diagram">
        <img src={address} alt="Diagram" />
        <details class="answer__diagram-source">
          <summary>Diagram source</summary>
          <pre class="answer__code" role="region" aria-label="Diagram source" tabIndex={0}>
            <code>{code}</code>
          </pre>
        </details>
      </figure>
    );
  }
  return (
    <div class="answer__code-block" aria-busy={address === undefined ? true : undefined}>
      <div class="answer__code-lang">{address === null && complete ? 'mermaid (could not be drawn)' : 'mermaid'}</div>
      <pre class="answer__code" role="region" aria-label="Diagram source" tabIndex={0}>
        <code>{code}</code>
      </pre>
    </div>
  );
}
