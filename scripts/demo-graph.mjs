// Prints the instruction batch that the graph client @elemaudio/core sends for the demo graph: a soft
// stereo chord through a low-pass filter.
// Usage: node scripts/demo-graph.mjs > demo.json   (run with web/node_modules installed)
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = join(dirname(fileURLToPath(import.meta.url)), '..', 'web');
const require = createRequire(join(web, 'package.json'));
const { el, Renderer } = require('@elemaudio/core');

const chord = (freqs) => el.mul(0.15, el.add(...freqs.map((f) => el.cycle(f))));
const left = el.lowpass(1200, 0.707, chord([220, 277.18, 329.63]));
const right = el.lowpass(1200, 0.707, chord([220.5, 277.6, 330.2]));

const batches = [];
const core = new Renderer((batch) => batches.push(batch));
await core.render(left, right);
process.stdout.write(JSON.stringify(batches[0]));
