import { defineConfig } from 'vite';

// The host embeds everything under dist/ into the executable; nothing is loaded
// from a network origin, so every asset must be emitted as a file.
export default defineConfig({
  root: 'app',
  base: '/',
  publicDir: false,
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    chunkSizeWarningLimit: 4096,
  },
  // Workers are modules, as the PDF library's worker is.
  worker: { format: 'es' },
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  test: undefined,
});
