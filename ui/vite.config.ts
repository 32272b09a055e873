import { relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig, type Plugin } from 'vite';

const interfaceRoot = fileURLToPath(new URL('.', import.meta.url));

/** The package a module id belongs to (its last node_modules folder), or null for the interface's own files. */
export function packageOfModule(id: string): string | null {
  const matches = [...id.matchAll(/node_modules\/((?:@[^/]+\/)?[^/]+)\//g)];
  return matches.length > 0 ? matches[matches.length - 1]![1]! : null;
}

/**
 * Writes `.vite/modules.json` beside the manifest: for every chunk, the
 * packages and the interface's own files bundled into it, so tests can check
 * what the first screen loads. The host leaves dot folders out of the
 * executable.
 */
function chunkModules(): Plugin {
  return {
    name: 'corvane-chunk-modules',
    apply: 'build',
    generateBundle(_options, bundle) {
      const chunks: Record<string, { packages: string[]; sources: string[] }> = {};
      for (const output of Object.values(bundle)) {
        if (output.type !== 'chunk') continue;
        const packages = new Set<string>();
        const sources = new Set<string>();
        for (const id of output.moduleIds) {
          const plain = id.replace(/^\0/, '').replace(/\?.*$/, '');
          const pkg = packageOfModule(plain);
          if (pkg) packages.add(pkg);
          else if (plain.startsWith('/')) sources.add(relative(interfaceRoot, plain));
        }
        chunks[output.fileName] = { packages: [...packages].sort(), sources: [...sources].sort() };
      }
      this.emitFile({ type: 'asset', fileName: '.vite/modules.json', source: `${JSON.stringify({ chunks }, null, 1)}\n` });
    },
  };
}

// The host embeds everything under dist/ into the executable; nothing is loaded
// from a network origin, so every asset must be emitted as a file.
export default defineConfig({
  root: 'app',
  base: '/',
  publicDir: false,
  plugins: [chunkModules()],
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    chunkSizeWarningLimit: 4096,
    // dist/.vite/manifest.json: the chunks and their static and dynamic imports.
    manifest: true,
  },
  // Workers are modules, as the PDF library's worker is.
  worker: { format: 'es' },
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  test: undefined,
});
