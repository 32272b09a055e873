import JSZip from 'jszip';
import { describe, expect, it } from 'vitest';
import { normaliseContext } from './context';
import { buildPresentation, bulletFontSize, groupBullets, planPresentation } from './presentation';
import { context, MADE_AT, makePng } from './test_fixtures';

const ctxOf = (logo?: Uint8Array) => normaliseContext(context({ logoPng: logo }), MADE_AT).context;

describe('slides', () => {
  it('spreads 20 short bullets over 8, 8 and 4 with continued titles and notes only first', () => {
    const bullets = Array.from({ length: 20 }, (_, i) => `Check item ${i + 1}`);
    const plan = planPresentation('Pump plan', [{ title: '**Weekly** checks', bullets, notes: ' Walk the line.\r\n ' }], ctxOf());
    expect(plan.slides.map((s) => [s.number, s.kind, s.title, s.bullets.length, s.notes])).toEqual([
      [1, 'title', 'Pump plan', 3, ''],
      [2, 'content', 'Weekly checks', 8, 'Walk the line.'],
      [3, 'content', 'Weekly checks (continued)', 8, ''],
      [4, 'content', 'Weekly checks (continued)', 4, ''],
    ]);
    expect(plan.slides[0].bullets).toEqual(['Meridian Pharma Ltd', 'Engineering • Asha Rao • 05-01-2026', 'AI-assisted draft — review before use']);
    expect(plan.footer).toBe('Meridian Pharma Ltd • Engineering • Asha Rao • 05-01-2026 • AI-assisted draft — review before use');
  });

  it('starts a new group before 900 characters are passed; a longer bullet stands alone', () => {
    expect(groupBullets(['a'.repeat(500), 'b'.repeat(400), 'c']).map((g) => g.length)).toEqual([2, 1]);
    expect(groupBullets(['a'.repeat(500), 'b'.repeat(401)]).map((g) => g.length)).toEqual([1, 1]);
    expect(groupBullets(['x'.repeat(2000), 'y']).map((g) => g.length)).toEqual([1, 1]);
  });

  it('gives a slide without bullets one slide with its title, and an empty title the presentation title', () => {
    const plan = planPresentation('Deck', [{ title: '  ', bullets: [' ', '\n'] }], ctxOf());
    expect(plan.slides.slice(1)).toEqual([{ number: 2, kind: 'content', title: 'Deck', bullets: [], notes: '' }]);
  });

  it.each([
    [['a', 'b', 'c', 'd'], 22],
    [['x'.repeat(301)], 18],
    [['a', 'b', 'c', 'd', 'e', 'f'], 18],
    [['a', 'b', 'c', 'd', 'e', 'f', 'g'], 16],
    [['x'.repeat(601)], 16],
  ])('sizes %j bullets at %i pt', (bullets, size) => expect(bulletFontSize(bullets)).toBe(size));
});

describe('presentation file', () => {
  it('uses the master with the footer, the logo on the title slide and every slide, and speaker notes', async () => {
    const { bytes } = await buildPresentation(
      'Pump plan',
      [{ title: 'Checks', bullets: ['Vibration below 4.5 mm/s', 'Seal **leak** check'], notes: 'Mention the spare seal.' }],
      ctxOf(makePng(300, 100)),
    );
    const zip = await JSZip.loadAsync(bytes);
    const files = Object.keys(zip.files);
    const layouts = await Promise.all(files.filter((f) => /slideLayouts\/slideLayout\d+\.xml$/.test(f)).map((f) => zip.file(f)!.async('string')));
    const master = layouts.find((x) => x.includes('CRV_CONTENT'));
    expect(master).toBeDefined();
    expect(master).toContain('AI-assisted draft — review before use');
    expect(master).toContain('<p:pic>');
    const slide1 = await zip.file('ppt/slides/slide1.xml')!.async('string');
    expect(slide1).toContain('Pump plan');
    expect(slide1).toContain('<p:pic>');
    const slide2 = await zip.file('ppt/slides/slide2.xml')!.async('string');
    expect(slide2).toContain('sz="2200"');
    expect(slide2).toContain('<a:t>Seal leak check</a:t>');
    expect(slide2.match(/<a:buChar /g)).toHaveLength(2);
    const notes = await Promise.all(files.filter((f) => /notesSlide\d+\.xml$/.test(f)).map((f) => zip.file(f)!.async('string')));
    expect(notes.filter((n) => n.includes('Mention the spare seal.'))).toHaveLength(1);
    expect(files.some((f) => f.startsWith('ppt/media/'))).toBe(true);
    const rels = await Promise.all(files.filter((f) => f.endsWith('.rels')).map((f) => zip.file(f)!.async('string')));
    expect(rels.join('')).not.toContain('TargetMode="External"');
  });
});
