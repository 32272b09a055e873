// The interface's folders and the imports between them. The folders form
// layers (design at the bottom, the window at the top); an import cycle
// between two folders means neither can be understood, tested or changed
// without the other.

import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { parseSync } from 'vite';

/** The modules a source file imports: static, type-only, re-exported, side-effect and dynamic imports. */
export function importedModules(fileName: string, source: string): string[] {
  const { module, errors } = parseSync(fileName, source);
  if (errors.length > 0) throw new Error(`${fileName} cannot be parsed: ${errors[0]!.message}`);
  const modules = module.staticImports.map((entry) => entry.moduleRequest.value);
  for (const statement of module.staticExports) {
    for (const entry of statement.entries) if (entry.moduleRequest) modules.push(entry.moduleRequest.value);
  }
  for (const dynamic of module.dynamicImports) {
    // Only a literal module name names a module; anything else is worked out at run time.
    const literal = /^(['"`])([^'"`$]*)\1$/.exec(source.slice(dynamic.moduleRequest.start, dynamic.moduleRequest.end));
    if (literal) modules.push(literal[2]!);
  }
  return modules;
}

/** The TypeScript files under `root`, relative to it, leaving out installed packages and the build's output. */
export function sourceFiles(root: string, skip: readonly string[] = ['node_modules', 'dist']): string[] {
  const files: string[] = [];
  const walk = (folder: string) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      if (skip.includes(entry.name) || entry.name.startsWith('.')) continue;
      const path = join(folder, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (/\.tsx?$/.test(entry.name)) files.push(relative(root, path));
    }
  };
  walk(root);
  return files.sort();
}

/** An import that crosses from one folder into another, as an example of why one folder needs the other. */
export interface FolderImport {
  file: string;
  module: string;
}

/** folder → folder it imports → the first import seen that does so. */
export type FolderGraph = Map<string, Map<string, FolderImport>>;

/** The top-level folder of a path relative to the root; files at the root itself belong to ".". */
function topFolder(path: string): string {
  const parts = path.split(sep);
  return parts.length > 1 ? parts[0]! : '.';
}

/** The imports between the top-level folders under `root`. Imports of packages and of files outside `root` do not count. */
export function folderGraph(root: string, files: readonly string[] = sourceFiles(root)): FolderGraph {
  const graph: FolderGraph = new Map();
  for (const file of files) {
    const from = topFolder(file);
    for (const module of importedModules(file, readFileSync(join(root, file), 'utf8'))) {
      if (!module.startsWith('.')) continue;
      const target = relative(root, resolve(root, dirname(file), module));
      if (target === '' || target.startsWith('..')) continue;
      const to = topFolder(target);
      if (to === from) continue;
      if (!graph.has(from)) graph.set(from, new Map());
      const edges = graph.get(from)!;
      if (!edges.has(to)) edges.set(to, { file, module });
    }
  }
  return graph;
}

/**
 * One cycle for each group of folders that import each other, each as the
 * folders in import order with the first repeated at the end.
 */
export function folderCycles(graph: FolderGraph): string[][] {
  const folders = [...new Set([...graph.keys(), ...[...graph.values()].flatMap((edges) => [...edges.keys()])])].sort();
  const next = (folder: string) => [...(graph.get(folder)?.keys() ?? [])].sort();
  const cycles: string[][] = [];
  const inCycle = new Set<string>();
  for (const start of folders) {
    if (inCycle.has(start)) continue;
    const path = shortestPath(next, start, start);
    if (path === null) continue;
    path.forEach((folder) => inCycle.add(folder));
    cycles.push(path);
  }
  return cycles;
}

/** The shortest path of imports from `from` back to `to` (breadth first), or null. */
function shortestPath(next: (folder: string) => string[], from: string, to: string): string[] | null {
  const cameFrom = new Map<string, string>();
  const queue = [from];
  while (queue.length > 0) {
    const folder = queue.shift()!;
    for (const target of next(folder)) {
      if (target === to) {
        const path = [folder];
        while (path[0] !== from) path.unshift(cameFrom.get(path[0]!)!);
        return [...path, to];
      }
      if (cameFrom.has(target) || target === from) continue;
      cameFrom.set(target, folder);
      queue.push(target);
    }
  }
  return null;
}

/** A cycle as text, with the import that makes each step: "app → signin (app/App.tsx imports ../signin/SignInScreen) → app (…)". */
export function describeCycle(graph: FolderGraph, cycle: readonly string[]): string {
  let text = cycle[0]!;
  for (let i = 1; i < cycle.length; i++) {
    const edge = graph.get(cycle[i - 1]!)!.get(cycle[i]!)!;
    text += ` → ${cycle[i]} (${edge.file} imports ${edge.module})`;
  }
  return text;
}
