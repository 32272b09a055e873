// The presentation builder: a title slide with the stamp, then the described
// slides, long bullet lists spread over continuation slides.
import PptxGenJS from 'pptxgenjs';
import { authorOf, footerStampLine, type NormalisedContext } from './context';
import type { SlideDescription } from './file_description';
import { stripMarks } from './inline_marks';
import { base64, cpLength, normaliseText, oneLine } from './text_forms';

export const MASTER_NAME = 'CRV_CONTENT';
export const MAX_BULLETS_PER_SLIDE = 8;
export const MAX_CHARS_PER_SLIDE = 900;
const COLOURS = { heading: '0B3A5B', text: '0F172A', muted: '475569', accent: '0369A1', band: 'E0F2FE', line: 'CBD5E1' };
const SLIDE_WIDTH = 13.333;

export interface SlideModel {
  number: number;
  kind: 'title' | 'content';
  title: string;
  bullets: string[];
  notes: string;
}

export interface PresentationPlan {
  slides: SlideModel[];
  footer: string;
}

/** Bullets in order, a new group when one holds 8 bullets or the next would pass 900 characters. */
export function groupBullets(bullets: string[]): string[][] {
  const groups: string[][] = [];
  let current: string[] = [];
  let chars = 0;
  for (const bullet of bullets) {
    const length = cpLength(bullet);
    if (current.length > 0 && (current.length >= MAX_BULLETS_PER_SLIDE || chars + length > MAX_CHARS_PER_SLIDE)) {
      groups.push(current);
      current = [];
      chars = 0;
    }
    current.push(bullet);
    chars += length;
  }
  if (current.length > 0) groups.push(current);
  return groups;
}

export function planPresentation(title: string, slides: SlideDescription[], ctx: NormalisedContext): PresentationPlan {
  const s = ctx.stamp;
  const lines = [s.companyName, [s.domainName, s.userDisplayName, s.dateIst].filter((p) => p !== '').join(' • '), s.notice].filter(
    (l) => l !== '',
  );
  const out: SlideModel[] = [{ number: 1, kind: 'title', title, bullets: lines, notes: '' }];
  for (const slide of slides) {
    const slideTitle = oneLine(stripMarks(slide.title)) || title;
    const bullets = (slide.bullets ?? []).map(oneLine).filter((b) => b !== '');
    const notes = normaliseText(slide.notes ?? '').trim();
    const groups = bullets.length > 0 ? groupBullets(bullets) : [[]];
    groups.forEach((group, index) => {
      out.push({
        number: out.length + 1,
        kind: 'content',
        title: index === 0 ? slideTitle : slideTitle + ' (continued)',
        bullets: group,
        notes: index === 0 ? notes : '',
      });
    });
  }
  return { slides: out, footer: footerStampLine(s) };
}

/** The bullet text size for the amount on one slide. */
export function bulletFontSize(bullets: string[]): number {
  const chars = bullets.reduce((n, b) => n + cpLength(b), 0);
  if (bullets.length <= 4 && chars <= 300) return 22;
  if (bullets.length <= 6 && chars <= 600) return 18;
  return 16;
}

function fit(width: number, height: number, boxW: number, boxH: number): { w: number; h: number } {
  const scale = Math.min(boxW / width, boxH / height);
  return { w: width * scale, h: height * scale };
}

/**
 * One run per bullet, its marks removed: the writer cannot keep a bullet on a
 * paragraph of several runs, so bold and italic inside a bullet are not kept.
 */
function bulletRun(bullet: string, isLast: boolean): PptxGenJS.TextProps {
  return { text: stripMarks(bullet), options: { bullet: { indent: 18 }, paraSpaceAfter: 6, ...(isLast ? {} : { breakLine: true }) } };
}

export async function buildPresentation(
  title: string,
  slides: SlideDescription[],
  ctx: NormalisedContext,
): Promise<{ bytes: Uint8Array; plan: PresentationPlan }> {
  const plan = planPresentation(title, slides, ctx);
  const font = ctx.font;
  const pptx = new PptxGenJS();
  pptx.layout = 'LAYOUT_WIDE';
  pptx.title = title;
  pptx.subject = ctx.stamp.domainName;
  pptx.company = ctx.stamp.companyName;
  pptx.author = authorOf(ctx.stamp);
  if (font !== 'Calibri') pptx.theme = { headFontFace: font, bodyFontFace: font };

  const logoData = ctx.logo ? 'image/png;base64,' + base64(ctx.logo.bytes) : null;
  const objects: NonNullable<PptxGenJS.SlideMasterProps['objects']> = [
    { rect: { x: 0, y: 0, w: SLIDE_WIDTH, h: 0.08, fill: { color: COLOURS.accent }, line: { color: COLOURS.accent, width: 0 } } },
    { line: { x: 0.5, y: 6.95, w: 12.333, h: 0, line: { color: COLOURS.line, width: 0.75 } } },
    { text: { text: plan.footer, options: { x: 0.5, y: 7, w: 11.333, h: 0.35, fontSize: 9, color: COLOURS.muted, fontFace: font } } },
  ];
  if (ctx.logo && logoData) {
    const size = fit(ctx.logo.width, ctx.logo.height, 1.4, 0.5);
    objects.push({ image: { x: 12.833 - size.w, y: 0.3, w: size.w, h: size.h, data: logoData } });
  }
  pptx.defineSlideMaster({
    title: MASTER_NAME,
    background: { color: 'FFFFFF' },
    objects,
    slideNumber: { x: 12.033, y: 7, w: 0.8, h: 0.35, fontSize: 9, color: COLOURS.muted, align: 'right', fontFace: font },
  });

  for (const model of plan.slides) {
    const slide = pptx.addSlide({ masterName: MASTER_NAME });
    if (model.kind === 'title') {
      let start = 1.6;
      if (ctx.logo && logoData) {
        const size = fit(ctx.logo.width, ctx.logo.height, 3, 1.2);
        slide.addImage({ x: 0.8, y: 1, w: size.w, h: size.h, data: logoData, altText: 'Company logo' });
        start = 1 + size.h + 0.4;
      }
      slide.addText(model.title, {
        x: 0.8, y: start, w: 11.733, h: 1.5, fontSize: 36, bold: true, color: COLOURS.heading, valign: 'top', fit: 'shrink', fontFace: font,
      });
      if (model.bullets.length > 0) {
        slide.addText(
          model.bullets.map((line, i) => ({
            text: line,
            options: i === 0 ? { fontSize: 20, bold: true, color: COLOURS.text, breakLine: true } : { fontSize: 14, color: COLOURS.muted, breakLine: true },
          })),
          { x: 0.8, y: start + 1.6, w: 11.733, h: 1.6, valign: 'top', fontFace: font },
        );
      }
      continue;
    }
    slide.addText(model.title, {
      x: 0.6, y: 0.45, w: 10.333, h: 0.9, fontSize: 28, bold: true, color: COLOURS.heading, valign: 'middle', fit: 'shrink', fontFace: font,
    });
    if (model.bullets.length > 0) {
      slide.addText(model.bullets.map((b, i) => bulletRun(b, i === model.bullets.length - 1)), {
        x: 0.6, y: 1.5, w: 12.133, h: 5.3, valign: 'top', fit: 'shrink', color: COLOURS.text, fontSize: bulletFontSize(model.bullets), fontFace: font,
      });
    }
    if (model.notes) slide.addNotes(model.notes);
  }
  const out = await pptx.write({ outputType: 'uint8array' });
  return { bytes: out as Uint8Array, plan };
}
