// Prints the first instruction batch that the graph client @elemaudio/core sends for one clip node driven
// by the host's transport (position in beats, tempo, play state), its first two outputs on the two roots.
// Usage: node ClipGraph.mjs <folder of the npm project that has @elemaudio/core installed> '<{"type", "props"}>'
import { createRequire } from 'node:module';
import { join } from 'node:path';

const require = createRequire(join(process.argv[2], 'package.json'));
const { createNode, unpack, Renderer } = require('@elemaudio/core');

const { type, props } = JSON.parse(process.argv[3]);
const transport = ['brisel::host_ppq', 'brisel::host_bpm', 'brisel::host_playback_state'].map((kind) => createNode(kind, {}, []));
const [left, right] = unpack(createNode(type, props, transport), 2);

const batches = [];
const core = new Renderer((batch) => batches.push(batch));
await core.render(left, right);
process.stdout.write(JSON.stringify(batches[0]));
