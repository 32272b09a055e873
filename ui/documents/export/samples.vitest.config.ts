import { defineConfig } from 'vitest/config';

// Runs the sample-set scripts: `npx vitest run --config documents/export/samples.vitest.config.ts`
export default defineConfig({
  test: {
    root: new URL('../..', import.meta.url).pathname,
    include: ['documents/export/samples*.run.ts'],
    environment: 'node',
    testTimeout: 300_000,
    pool: 'forks',
  },
});
