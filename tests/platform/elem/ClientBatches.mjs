// Prints, as one JSON object, the instruction batches that the graph client @elemaudio/core sends for
// each graph the runtime tests play: { name: [batch, ...] }, one batch per render.
// Usage: node ClientBatches.mjs <folder of the npm project that has @elemaudio/core installed>
import { createRequire } from 'node:module';
import { join } from 'node:path';

const require = createRequire(join(process.argv[2], 'package.json'));
const { el, Renderer } = require('@elemaudio/core');

const input = el.in({ channel: 0 });

// Each graph is a list of renders; each render lists the graph's output channels.
const graphs = {
  cycle: [[el.cycle(440)]],
  stereo: [[el.cycle(440), el.mul(0.5, el.cycle(440))]],
  lowpass: [[el.lowpass(1000, 0.707, input)]],
  adsr: [[el.adsr(0.01, 0.1, 0.5, 0.2, input)]],
  seq: [[el.seq({ seq: [1, 2, 3, 4] }, input, 0)]],
  delay: [[el.delay({ size: 1000 }, 37, 0, input)]],
  rerender: [[el.cycle(440)], [el.cycle(440)], [el.cycle(220)]],
};

const out = {};
for (const [name, renders] of Object.entries(graphs)) {
  const batches = [];
  const core = new Renderer((batch) => batches.push(batch));
  for (const channels of renders)
    await core.render(...channels);
  out[name] = batches;
}
process.stdout.write(JSON.stringify(out));
