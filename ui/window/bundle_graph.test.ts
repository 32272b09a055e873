import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, describe, expect, it } from 'vitest';

import { packageOfModule } from '../vite.config';
import {
  HEAVY_PACKAGES,
  LATER_SCREEN_FOLDERS,
  describeFound,
  firstLoadedFiles,
  heavyPackagesLoadedFirst,
  laterScreensLoadedFirst,
  packagesInBuild,
  readBuildRecords,
  type BuildRecords,
} from './bundle_graph';

const dist = join(dirname(fileURLToPath(import.meta.url)), '..', 'dist');

describe('the built interface’s first screen', () => {
  // Reads ui/dist as the last `vite build` left it (scripts/test.sh builds the interface before its tests).
  const records = () => readBuildRecords(dist);

  it('loads none of the heavy libraries', () => {
    const found = heavyPackagesLoadedFirst(records());
    expect(found, `Heavy libraries loaded with the first screen:\n${describeFound(found)}`).toEqual([]);
  });

  it('loads none of the screens that open later', () => {
    const found = laterScreensLoadedFirst(records());
    expect(found, `Later screens' files loaded with the first screen:\n${describeFound(found)}`).toEqual([]);
  });

  it('still builds every heavy library and later screen, into chunks loaded on demand', () => {
    // Without this, a build that renamed or dropped them would pass the checks above by finding nothing.
    const build = records();
    const inBuild = packagesInBuild(build);
    expect(HEAVY_PACKAGES.filter((name) => !inBuild.has(name))).toEqual([]);
    const sources = new Set(Object.values(build.modules.chunks).flatMap((c) => c.sources.map((s) => s.split('/')[0])));
    expect(LATER_SCREEN_FOLDERS.filter((folder) => !sources.has(folder))).toEqual([]);
    // The first screen's own code is there, so the map does describe the entry.
    const first = firstLoadedFiles(build.manifest).flatMap((file) => build.modules.chunks[file]!.sources);
    expect(first).toEqual(expect.arrayContaining(['window/main.tsx', 'signin/SignInScreen.tsx']));
  });
});

describe('reading a build’s records', () => {
  const records: BuildRecords = {
    manifest: {
      'app/index.html': { file: 'assets/index.js', isEntry: true, imports: ['_shared.js'], dynamicImports: ['chat/ChatScreen.tsx'] },
      '_shared.js': { file: 'assets/shared.js', imports: ['_runtime.js'] },
      '_runtime.js': { file: 'assets/runtime.js', imports: ['_shared.js'] },
      'chat/ChatScreen.tsx': { file: 'assets/ChatScreen.js', imports: ['_shared.js', '_katex.js'] },
      '_katex.js': { file: 'assets/katex.js' },
    },
    modules: {
      chunks: {
        'assets/index.js': { packages: ['preact'], sources: ['window/main.tsx', 'signin/SignInScreen.tsx'] },
        'assets/shared.js': { packages: ['jszip'], sources: ['documents/office/presentation.ts'] },
        'assets/runtime.js': { packages: [], sources: ['home/HomeScreen.tsx'] },
        'assets/ChatScreen.js': { packages: ['marked'], sources: ['chat/ChatScreen.tsx'] },
        'assets/katex.js': { packages: ['katex'], sources: [] },
      },
    },
  };

  it('follows static imports (through cycles) and not dynamic ones', () => {
    expect(firstLoadedFiles(records.manifest)).toEqual(['assets/index.js', 'assets/shared.js', 'assets/runtime.js']);
    expect(heavyPackagesLoadedFirst(records)).toEqual([{ name: 'jszip', chunk: 'assets/shared.js' }]);
    expect(laterScreensLoadedFirst(records)).toEqual([{ name: 'home/HomeScreen.tsx', chunk: 'assets/runtime.js' }]);
    expect(describeFound(heavyPackagesLoadedFirst(records))).toBe('jszip (in assets/shared.js)');
  });

  it.each([
    ['no entry', { 'a.js': { file: 'a.js' } }, /names no entry chunk/],
    ['an import it does not describe', { 'index.html': { file: 'i.js', isEntry: true, imports: ['_gone.js'] } }, /imports _gone\.js/],
  ])('refuses a manifest with %s', (_case, manifest, message) => {
    expect(() => firstLoadedFiles(manifest)).toThrow(message);
  });

  it('refuses a module map from another build', () => {
    const other: BuildRecords = { manifest: records.manifest, modules: { chunks: {} } };
    expect(() => heavyPackagesLoadedFirst(other)).toThrow(/no chunk assets\/index\.js/);
  });

  let folder: string | null = null;
  afterEach(() => {
    if (folder) rmSync(folder, { recursive: true, force: true });
    folder = null;
  });

  it('says how to make the records when the build is missing', () => {
    folder = mkdtempSync(join(tmpdir(), 'bundle-graph-'));
    expect(() => readBuildRecords(folder!)).toThrow(/manifest\.json is missing: build the interface first/);
    mkdirSync(join(folder, '.vite'));
    writeFileSync(join(folder, '.vite', 'manifest.json'), '{}');
    expect(() => readBuildRecords(folder!)).toThrow(/modules\.json is missing/);
  });

  it.each([
    ['/work/ui/node_modules/exceljs/dist/exceljs.min.js', 'exceljs'],
    ['/work/ui/node_modules/@supabase/auth-js/dist/module/index.js', '@supabase/auth-js'],
    ['/work/ui/node_modules/mermaid/node_modules/dompurify/dist/purify.es.mjs', 'dompurify'],
    ['/work/main/ui/node_modules/.pnpm/katex@0.19.1/node_modules/katex/dist/katex.mjs', 'katex'],
    ['/work/ui/window/main.tsx', null],
    ['vite/modulepreload-polyfill.js', null],
  ])('names the package of %s', (id, name) => {
    expect(packageOfModule(id)).toBe(name);
  });
});
