import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, describe, expect, it } from 'vitest';

import { describeCycle, folderCycles, folderGraph, importedModules, sourceFiles } from './import_graph';

const interfaceRoot = join(dirname(fileURLToPath(import.meta.url)), '..');

describe('imports between the interface’s folders', () => {
  it('form no cycle', () => {
    const graph = folderGraph(interfaceRoot);
    const cycles = folderCycles(graph).map((cycle) => describeCycle(graph, cycle));
    expect(cycles, `Folders that import each other:\n${cycles.join('\n')}`).toEqual([]);
  });

  it('keep the design system at the bottom and the server client below the shell', () => {
    const graph = folderGraph(interfaceRoot);
    expect([...(graph.get('design')?.keys() ?? [])]).toEqual([]);
    expect(graph.get('server')?.has('app') ?? false).toBe(false);
  });
});

describe('reading the imports of a file', () => {
  it('finds every form of import and nothing in comments or strings', () => {
    const source = [
      "// import { nope } from '../commented';",
      "import type { A } from '../app/state';",
      'import { b } from "./b";',
      "import '../design/design.css';",
      "export { c } from '../server/c';",
      "export * from '../design';",
      "export type { D } from '../bridge/d';",
      "const text = \"import q from '../in-a-string'\";",
      "const pattern = /from '..\\/in-a-pattern'/;",
      "const later = () => import('../documents/later');",
      'const computed = (name: string) => import(`../${name}`);',
      'export const view = <div>import x from "../in-markup"</div>;',
    ].join('\n');
    expect(importedModules('example.tsx', source).sort()).toEqual(
      ['../app/state', './b', '../design/design.css', '../server/c', '../design', '../bridge/d', '../documents/later'].sort(),
    );
  });

  it('refuses a file it cannot parse, rather than missing its imports', () => {
    expect(() => importedModules('broken.ts', "import { a from './a';")).toThrow(/broken\.ts cannot be parsed/);
  });
});

describe('finding cycles', () => {
  let root: string;
  afterEach(() => rmSync(root, { recursive: true, force: true }));

  function tree(files: Record<string, string>): string {
    root = mkdtempSync(join(tmpdir(), 'folder-graph-'));
    for (const [path, source] of Object.entries(files)) {
      mkdirSync(dirname(join(root, path)), { recursive: true });
      writeFileSync(join(root, path), source);
    }
    return root;
  }

  it('names each cycle with the imports that make it, and ignores packages, files outside and the skipped folders', () => {
    const at = tree({
      'shell/state.ts': "import { x } from '../login/flows';\nimport 'preact';",
      'login/flows.ts': "import type { S } from '../wizard/types';",
      'wizard/types.ts': "export { s } from '../shell/state';",
      'design/Button.tsx': "import { y } from '../../outside/y';",
      'screens/a.ts': "import { b } from '../design/Button';",
      'node_modules/pkg/index.ts': "import '../../screens/a';",
      'dist/out.ts': "import '../shell/state';",
      'vite.config.ts': "import { z } from './screens/a';",
    });
    expect(sourceFiles(at)).not.toContain(join('node_modules', 'pkg', 'index.ts'));
    const graph = folderGraph(at);
    expect(folderCycles(graph)).toEqual([['login', 'wizard', 'shell', 'login']]);
    expect(describeCycle(graph, ['login', 'wizard', 'shell', 'login'])).toBe(
      'login → wizard (login/flows.ts imports ../wizard/types) → shell (wizard/types.ts imports ../shell/state) → login (shell/state.ts imports ../login/flows)',
    );
    expect(graph.get('design')).toBeUndefined();
    expect(graph.get('.')?.has('screens')).toBe(true);
  });

  it('finds two folders that import each other, and nothing when the imports go one way', () => {
    const both = folderGraph(tree({ 'a/x.ts': "import '../b/y';", 'b/y.ts': "import '../a/x';" }));
    expect(folderCycles(both)).toEqual([['a', 'b', 'a']]);
    rmSync(root, { recursive: true, force: true });
    const oneWay = folderGraph(tree({ 'a/x.ts': "import '../b/y';", 'b/y.ts': "import '../c/z';", 'c/z.ts': '' }));
    expect(folderCycles(oneWay)).toEqual([]);
  });
});
