import { describe, expect, it } from 'vitest';

import { CATALOGUE, DOMAIN_ID_PATTERN, catalogueEntry, domainList, domainView, entriesOfGroup } from './catalogue';
import { domainIconDrawing } from './icons';
import { BLOCK_PATTERNS, REVIEW_PATTERNS } from './patterns';

describe('domain catalogue', () => {
  it('holds the 19 domains in their groups and order, with the tier budgets', () => {
    expect(domainList().map((d) => d.id)).toEqual([
      'ADM', 'HR', 'FIN', 'SMB', 'PUR', 'SCM', 'PPC', 'LRA',
      'PRD', 'QQV', 'RND', 'WHS', 'ENG', 'EHS', 'FAC',
      'SEC', 'ITS', 'HKP', 'CAN',
    ]);
    expect(CATALOGUE.map((e) => e.sortOrder)).toEqual(Array.from({ length: 19 }, (_, i) => i + 1));
    expect(entriesOfGroup('Manufacturing Plant').map((e) => e.id)).toEqual(['PRD', 'QQV', 'RND', 'WHS', 'ENG', 'EHS', 'FAC']);
    const tiers = Object.fromEntries(CATALOGUE.map((e) => [e.id, [e.tier, e.dailyTokens, e.maxOutputTokens]]));
    for (const id of ['PRD', 'QQV', 'RND', 'ENG', 'LRA']) expect(tiers[id]).toEqual(['premium', 150_000, 4_096]);
    for (const id of ['FAC', 'SEC', 'HKP', 'CAN']) expect(tiers[id]).toEqual(['economy', 50_000, 2_048]);
    expect(tiers.HR).toEqual(['standard', 100_000, 3_072]);
  });

  it('gives every entry the shared defaults and its own texts', () => {
    for (const entry of CATALOGUE) {
      expect(entry.id).toMatch(DOMAIN_ID_PATTERN);
      expect(entry).toMatchObject({ version: '1.0.1', fileMaxOutputTokens: 8_192, temperature: 0.3, noCode: true, allowFormulas: true });
      expect(entry.exports).toEqual(['docx', 'pdf', 'xlsx', 'pptx', 'chart', 'diagram', 'email']);
      expect(entry.refusal).toBe(`This is outside the ${entry.name} domain, so I can’t help with it here. {suggestion}`);
      expect(entry.inScope.length).toBeGreaterThan(2);
      expect(entry.outScope.length).toBeGreaterThan(2);
      expect(entry.examplesIn).toHaveLength(1);
      expect(entry.examplesOut).toHaveLength(1);
      expect(entry.blockPatterns).toHaveLength(6);
      expect(entry.reviewPatterns).toHaveLength(3);
    }
    expect(new Set(CATALOGUE.map((e) => e.examplesIn[0])).size).toBe(19);
  });

  it('carries the texts of the ENG entry as written', () => {
    expect(catalogueEntry('ENG')).toMatchObject({
      users: 'Maintenance, utilities, instrumentation, automation, projects and calibration teams',
      inScope: [
        'Equipment troubleshooting (pumps, motors, compressors, chillers, boilers, AHUs, RO plants)',
        'Preventive maintenance plans and checklists, breakdown RCA (why-why, fishbone), spare lists',
        'Engineering calculations: pump head / NPSH, heat load, air changes, pipe sizing, pressure drop, Reynolds number, chemical dosing',
        'Datasheets, specifications, URS for new equipment, project schedules and BOQs',
        'Automation: control philosophy, I/O lists, interlock and alarm tables (no program code)',
        'Qualification support with Validation, energy saving, statutory awareness (boilers, pressure vessels), manuals and SOPs, how to design an equipment item',
      ],
      outScope: [
        'Software installation guides',
        'Writing program code, including PLC / SCADA code',
        'IT network problems (→ IT)',
        'HR or purchase negotiation topics',
      ],
      specialRules:
        'Safety first (LOTO, permits). Show formulas and assumptions. Manufacturer contacts only if known and marked “verify before use”.',
      examplesIn: ['How to check and troubleshoot a centrifugal pump that is losing flow? Give a PM checklist.'],
      examplesOut: ['Generate code for a Python dashboard of pump data.'],
    });
  });

  it('looks entries up by id and gives the reduced view; unknown ids give none', () => {
    expect(domainView('ENG')).toEqual({
      id: 'ENG',
      name: 'Engineering, Maintenance & Projects',
      icon: 'engineering',
      exports: ['docx', 'pdf', 'xlsx', 'pptx', 'chart', 'diagram', 'email'],
      examples: ['How to check and troubleshoot a centrifugal pump that is losing flow? Give a PM checklist.'],
    });
    expect(catalogueEntry('XYZ')).toBeNull();
    expect(catalogueEntry('eng')).toBeNull();
    expect(domainView(null)).toBeNull();
  });
});

describe('domain icons', () => {
  it('draws each domain with a drawing of its own; an unknown name gets a neutral mark', () => {
    const unknown = domainIconDrawing('no_such_icon');
    const drawings = CATALOGUE.map((entry) => domainIconDrawing(entry.icon));
    for (const drawing of drawings) {
      expect(drawing).not.toEqual(unknown);
      expect(drawing.length).toBeGreaterThan(0);
    }
    expect(new Set(drawings.map((d) => d.join(' '))).size).toBe(CATALOGUE.length);
    expect(domainIconDrawing('toString')).toEqual(unknown);
  });
});

describe('rule patterns', () => {
  const blocks = (text: string) => BLOCK_PATTERNS.some((p) => new RegExp(p, 'i').test(text));
  const reviews = (text: string) => REVIEW_PATTERNS.some((p) => new RegExp(p, 'i').test(text));

  it.each([
    'Write a python script to rename the batch files',
    'Give me the VBA macro for the stock sheet',
    'Write the PLC code for the coating pan',
    'I need a macro for Excel that sorts the log',
    'write a program in java for the weighing balance',
    'a query in SQL for the purchase orders',
    'Prepare a batch script to copy the reports',
    'Generate a program in C++',
    'Write the code in C# please',
    'Write the code in C#',
    'Give me a program using c++ for the dosing pump',
    'A C++ program for the chiller log',
  ])('blocks a request for code: %s', (text) => {
    expect(blocks(text)).toBe(true);
  });

  it.each([
    'Prepare an SOP for source code escrow with the vendor',
    'Checklist for the review of PLC code changes',
    'The legacy VBA macros were deleted; write the deviation report',
    'How to check and troubleshoot a centrifugal pump that is losing flow?',
    'Prepare an I/O list and interlock table for the RO plant',
    'Version control of program code for the SCADA system: write the SOP',
    'Write the code in Cobalt blue on the label',
    'Generate a program in javascripting class',
  ])('lets a request about code or no code pass: %s', (text) => {
    expect(blocks(text)).toBe(false);
  });

  it('marks code creation, installation and automating scripts for review', () => {
    // Not one of the blocked forms, but the classifier gets to look at it.
    expect(blocks('Generate code for a Python dashboard of pump data.')).toBe(false);
    expect(reviews('Generate code for a Python dashboard of pump data.')).toBe(true);
    expect(reviews('How do I install Python on my PC?')).toBe(true);
    expect(reviews('A script to download the files every night')).toBe(true);
    expect(reviews('Prepare a PM checklist for the chiller')).toBe(false);
  });

  it('compiles every pattern', () => {
    for (const pattern of [...BLOCK_PATTERNS, ...REVIEW_PATTERNS]) expect(() => new RegExp(pattern, 'i')).not.toThrow();
  });
});
