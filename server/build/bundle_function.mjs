// Bundles one edge function (functions/<name>/index.ts) with the shared
// modules it imports into one ES module for Deno.
//
// Import rules, enforced here so a function cannot ship something the hosting
// platform cannot load: relative imports must stay inside the server's
// sources; every other import is an `npm:` specifier pinned to an exact
// version (`npm:name@1.2.3` or `npm:@scope/name@1.2.3/sub/path`), left in the
// output for the platform to resolve. `jsr:`, URL and bare imports fail.

import path from "node:path";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const PINNED_NPM = /^npm:(?:@[a-z0-9][a-z0-9._-]*\/)?[a-z0-9][a-z0-9._-]*@[0-9]+\.[0-9]+\.[0-9]+(?:-[0-9A-Za-z.-]+)?(?:\/[A-Za-z0-9._/-]+)?$/;

function importRules(sourcesDir) {
  return {
    name: "corvane-import-rules",
    setup(build) {
      build.onResolve({ filter: /.*/ }, (args) => {
        if (args.kind === "entry-point") return undefined;
        if (args.path.startsWith("npm:")) {
          if (!PINNED_NPM.test(args.path)) {
            return { errors: [{ text: `"${args.path}" is not an npm: import pinned to an exact version` }] };
          }
          return { path: args.path, external: true };
        }
        if (args.path.startsWith("./") || args.path.startsWith("../")) {
          const resolved = path.resolve(args.resolveDir, args.path);
          const inside = path.relative(sourcesDir, resolved);
          if (inside.startsWith("..") || path.isAbsolute(inside)) {
            return { errors: [{ text: `"${args.path}" leaves the server's sources` }] };
          }
          return undefined; // esbuild resolves the file itself
        }
        return { errors: [{ text: `"${args.path}": only relative and pinned npm: imports can be deployed` }] };
      });
    },
  };
}

/** The bundled module's bytes. Throws with esbuild's messages on failure. */
export async function bundleFunction(entry, sourcesDir) {
  const esbuild = require("esbuild");
  const result = await esbuild.build({
    entryPoints: [entry],
    bundle: true,
    write: false,
    format: "esm",
    platform: "neutral",
    target: "es2022",
    charset: "utf8",
    legalComments: "none",
    treeShaking: true,
    logLevel: "silent",
    absWorkingDir: sourcesDir,
    plugins: [importRules(sourcesDir)],
  }).catch((error) => {
    const messages = (error.errors ?? []).map((e) => `${e.location?.file ?? ""}:${e.location?.line ?? ""} ${e.text}`);
    throw new Error(messages.join("\n") || String(error));
  });
  return Buffer.from(result.outputFiles[0].contents);
}
