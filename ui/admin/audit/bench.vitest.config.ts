import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

// Prints the build times of the largest Activity & Audit exports:
//   cd ui && npx vitest run --config admin/audit/bench.vitest.config.ts
export default defineConfig({
  test: {
    root: fileURLToPath(new URL('../..', import.meta.url)),
    include: ['admin/audit/*.bench.run.ts'],
    environment: 'node',
    testTimeout: 600_000,
    pool: 'forks',
  },
});
