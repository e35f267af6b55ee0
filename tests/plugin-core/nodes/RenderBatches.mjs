// Prints, as one JSON object, the first instruction batch that the graph client @elemaudio/core sends
// for each graph the offline-render tests and benchmark use: { name: batch }.
// Usage: node RenderBatches.mjs <folder of the npm project that has @elemaudio/core installed>
import { createRequire } from 'node:module';
import { join } from 'node:path';

const require = createRequire(join(process.argv[2], 'package.json'));
const { el, Renderer } = require('@elemaudio/core');

const chord = (freqs) => el.mul(0.15, el.add(...freqs.map((f) => el.cycle(f))));
const graphs = {
  tones: [el.mul(0.5, el.cycle(441)), el.mul(0.25, el.cycle(882))],
  resource: [el.sample({ path: 'tone', mode: 'loop' }, 1, 1), el.sample({ path: 'tone', mode: 'loop' }, 1, 1)],
  demo: [el.lowpass(1200, 0.707, chord([220, 277.18, 329.63])), el.lowpass(1200, 0.707, chord([220.5, 277.6, 330.2]))],
};

const out = {};
for (const [name, channels] of Object.entries(graphs)) {
  const batches = [];
  const core = new Renderer((batch) => batches.push(batch));
  await core.render(...channels);
  out[name] = batches[0];
}
process.stdout.write(JSON.stringify(out));
