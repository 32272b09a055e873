// What the built interface loads first: the entry chunk named by the build's
// manifest (dist/.vite/manifest.json) and every chunk it imports statically,
// with the packages and source files bundled into them (dist/.vite/modules.json,
// written by the build; see vite.config.ts). Chunks reached only through
// import() load later, when their screen or library is first needed.

import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

export interface ManifestChunk {
  file: string;
  src?: string;
  isEntry?: boolean;
  imports?: string[];
  dynamicImports?: string[];
}

export type Manifest = Record<string, ManifestChunk>;

export interface ChunkModules {
  chunks: Record<string, { packages: string[]; sources: string[] }>;
}

export interface BuildRecords {
  manifest: Manifest;
  modules: ChunkModules;
}

/** Libraries that only some screens or files need; the first screen must load none of them. */
export const HEAVY_PACKAGES = [
  'exceljs',
  'pdfjs-dist',
  'mermaid',
  'cytoscape',
  'pptxgenjs',
  'echarts',
  'zrender',
  'pdfmake',
  'docx',
  'docx-preview',
  'jszip',
  'katex',
  'mammoth',
  'marked',
] as const;

/** Folders of screens that are loaded when they are first opened. */
export const LATER_SCREEN_FOLDERS = ['admin', 'chat', 'history', 'home', 'settings', 'setup', 'uploads'] as const;

/** Reads the build's manifest and module map from `dist`, saying how to make them when they are missing. */
export function readBuildRecords(dist: string): BuildRecords {
  const manifestPath = join(dist, '.vite', 'manifest.json');
  const modulesPath = join(dist, '.vite', 'modules.json');
  for (const path of [manifestPath, modulesPath]) {
    if (!existsSync(path)) {
      throw new Error(`${path} is missing: build the interface first (cd ui && npx vite build), then run this test again`);
    }
  }
  return {
    manifest: JSON.parse(readFileSync(manifestPath, 'utf8')) as Manifest,
    modules: JSON.parse(readFileSync(modulesPath, 'utf8')) as ChunkModules,
  };
}

/** The files of the entry chunks and of every chunk they import statically, in the order reached. */
export function firstLoadedFiles(manifest: Manifest): string[] {
  const entries = Object.keys(manifest).filter((key) => manifest[key]!.isEntry);
  if (entries.length === 0) throw new Error('the manifest names no entry chunk');
  const seen = new Set<string>();
  const files: string[] = [];
  const queue = [...entries];
  while (queue.length > 0) {
    const key = queue.shift()!;
    if (seen.has(key)) continue;
    seen.add(key);
    const chunk = manifest[key];
    if (!chunk) throw new Error(`the manifest imports ${key}, which it does not describe`);
    files.push(chunk.file);
    queue.push(...(chunk.imports ?? []));
  }
  return files;
}

/** A package or source file found where it should not be, with the chunk that holds it. */
export interface Found {
  name: string;
  chunk: string;
}

function inChunks(records: BuildRecords, files: readonly string[], pick: (chunk: { packages: string[]; sources: string[] }) => string[]): Found[] {
  const found: Found[] = [];
  for (const file of files) {
    const chunk = records.modules.chunks[file];
    if (!chunk) throw new Error(`the module map has no chunk ${file}: it was written by another build than the manifest`);
    for (const name of pick(chunk)) found.push({ name, chunk: file });
  }
  return found;
}

/** The heavy packages bundled into what the first screen loads. */
export function heavyPackagesLoadedFirst(records: BuildRecords, heavy: readonly string[] = HEAVY_PACKAGES): Found[] {
  return inChunks(records, firstLoadedFiles(records.manifest), (chunk) => chunk.packages.filter((p) => heavy.includes(p)));
}

/** The source files of later screens' folders bundled into what the first screen loads. */
export function laterScreensLoadedFirst(records: BuildRecords, folders: readonly string[] = LATER_SCREEN_FOLDERS): Found[] {
  return inChunks(records, firstLoadedFiles(records.manifest), (chunk) =>
    chunk.sources.filter((source) => folders.includes(source.split('/')[0]!)),
  );
}

/** The packages bundled anywhere in the build. */
export function packagesInBuild(records: BuildRecords): Set<string> {
  return new Set(Object.values(records.modules.chunks).flatMap((chunk) => chunk.packages));
}

export function describeFound(found: readonly Found[]): string {
  return found.map((f) => `${f.name} (in ${f.chunk})`).join('\n');
}
