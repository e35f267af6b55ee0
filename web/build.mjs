// Builds the page into the folder given as the only argument: the bundled script and the static files.
// Usage: npm run build -- OUT_DIR
import { build } from 'esbuild';
import { copyFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const out = process.argv[2];
if (!out) {
  console.error('usage: npm run build -- OUT_DIR');
  process.exit(2);
}
const src = join(dirname(fileURLToPath(import.meta.url)), 'src');
mkdirSync(out, { recursive: true });
await build({
  entryPoints: [join(src, 'main.js')],
  bundle: true,
  format: 'iife',
  target: 'es2020',
  minify: true,
  outfile: join(out, 'main.js'),
  logLevel: 'warning',
});
for (const file of ['index.html', 'page.css'])
  copyFileSync(join(src, file), join(out, file));
