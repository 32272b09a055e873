import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

// Writes the sample set into ui/build/samples:
//   cd ui && npx vitest run --config documents/export/samples.vitest.config.ts
export default defineConfig({
  test: {
    root: fileURLToPath(new URL('../..', import.meta.url)),
    include: ['documents/export/samples*.run.ts'],
    environment: 'node',
    env: { CRV_SAMPLES_DIR: fileURLToPath(new URL('../../build/samples', import.meta.url)) },
    testTimeout: 300_000,
    pool: 'forks',
  },
});
