// Builds the page into the folder given as the first argument: the bundled script and the static files.
// A second argument names another entry script to bundle in place of src/main.js (a page built on this
// one's modules); its imports of the page's packages resolve in this project.
// Usage: npm run build -- OUT_DIR [ENTRY.js]
import { build } from 'esbuild';
import { copyFileSync, mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const [out, entry] = process.argv.slice(2);
if (!out) {
  console.error('usage: npm run build -- OUT_DIR [ENTRY.js]');
  process.exit(2);
}
const project = dirname(fileURLToPath(import.meta.url));
const src = join(project, 'src');
mkdirSync(out, { recursive: true });
await build({
  entryPoints: [entry ? resolve(entry) : join(src, 'main.js')],
  bundle: true,
  format: 'iife',
  target: 'es2020',
  minify: true,
  nodePaths: [join(project, 'node_modules')],
  outfile: join(out, 'main.js'),
  logLevel: 'warning',
});
for (const file of ['index.html', 'page.css'])
  copyFileSync(join(src, file), join(out, file));
