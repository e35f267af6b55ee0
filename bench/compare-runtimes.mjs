// Renders the same five graphs with this runtime (elem_speed_runner) and with the published runtime
// (its WASM build, as the differential test loads it), at blocks of 64 and 512, and prints each
// runtime's samples per second and their ratio.
//   NODE_PATH=build/reference-runtime/node_modules node bench/compare-runtimes.mjs build/release/bench/elem_speed_runner [FILTER]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { Graph } from '../tests/platform/elem/differential/cases.mjs';

const require = createRequire(import.meta.url);
const [runner, only] = process.argv.slice(2);
if (!runner) {
  console.error('usage: node bench/compare-runtimes.mjs ELEM_SPEED_RUNNER [GRAPH-NAME-FILTER]');
  process.exit(2);
}
const rate = 48000, frames = 48000 * 5, runs = 3;

function sine(g, hz) {
  return g.node('sin', {}, g.node('mul', {}, g.const(2 * Math.PI), g.node('phasor', {}, g.const(hz))));
}
const graphs = {
  'a sine': (g) => { const s = sine(g, 440); return [s, s]; },
  '64 sines into a lowpass': (g) => {
    const sines = Array.from({ length: 64 }, (_, i) => sine(g, 110 + 13 * i));
    const sum = g.node('mul', {}, g.const(1 / 64), g.node('add', {}, ...sines));
    const lp = g.node('svf', { mode: 'lowpass' }, g.const(2000), g.const(0.7), sum);
    return [lp, lp];
  },
  '1,000 nodes': (g) => {
    let x = sine(g, 220);   // 5 nodes, then 995 more in a chain of gains and offsets
    for (let i = 0; i < 497; ++i) x = g.node(i % 2 ? 'add' : 'mul', {}, g.const(i % 2 ? 0.001 : 0.999), x);
    return [x, x];
  },
  // 100 branches of 10 nodes: a cycle, scaled, through tanh and a one-pole filter, summed.
  '100 saturated cycles (1,000 nodes)': (g) => {
    const branches = Array.from({ length: 100 }, (_, i) =>
      g.node('pole', {}, g.const(0.9), g.node('tanh', {}, g.node('mul', {}, g.const(1 + i / 10), sine(g, 50 + 7 * i)))));
    const mix = g.node('mul', {}, g.const(0.001), g.node('add', {}, ...branches));
    return [mix, mix];
  },
  '16 synth voices (adsr, svf, delay)': (g) => {
    const voices = Array.from({ length: 16 }, (_, v) => {
      const gate = g.node('le', {}, g.node('phasor', {}, g.const(0.5 + v * 0.1)), g.const(0.5));
      // An attack-decay-sustain-release envelope as the client builds one: a smoothed target.
      const target = g.node('mul', {}, gate, g.const(0.8));
      const env = g.node('pole', {}, g.node('add', {}, g.node('mul', {}, gate, g.const(0.999 - 0.995)), g.const(0.995)),
                         g.node('mul', {}, g.const(0.005), target));
      const osc = g.node('blepsaw', {}, g.const(110 * (1 + v / 4)));
      const filtered = g.node('svf', { mode: 'lowpass' }, g.node('add', {}, g.const(300), g.node('mul', {}, env, g.const(3000))), g.const(1.2), osc);
      const voice = g.node('mul', {}, env, filtered);
      return g.node('delay', { size: 48000 }, g.const(12000 + 100 * v), g.const(0.3), voice);
    });
    const mix = g.node('mul', {}, g.const(1 / 16), g.node('add', {}, ...voices));
    return [mix, mix];
  },
};

function batchOf(build) {
  const g = new Graph();
  build(g).forEach((node, channel) => g.root(node, channel));
  return g.batch();
}

function published(batch, block) {
  const rt = new (require('../tests/platform/elem/differential/load.cjs')().ElementaryAudioProcessor)(0, 2);
  rt.prepare(rate, block);
  const answer = rt.postMessageBatch(batch);
  if (!answer.success) throw new Error(`the published runtime refused the graph: ${answer.message}`);
  let best = 0;
  for (let run = 0; run < runs; ++run) {
    const start = process.hrtime.bigint();
    for (let done = 0; done < frames; done += block) rt.process(block);
    best = Math.max(best, frames / (Number(process.hrtime.bigint() - start) / 1e9));
  }
  return best;
}

// The best of a few runs, so that a busy machine disturbs the figures less.
function ours(file, block) {
  let best = 0;
  for (let run = 0; run < runs; ++run)
    best = Math.max(best, JSON.parse(execFileSync(runner, [file, String(rate), String(block), String(frames)], { encoding: 'utf8' })).samplesPerSecond);
  return best;
}

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'compare-runtimes-'));
try {
  console.log('graph'.padEnd(38), 'block', 'published/s'.padStart(14), 'ours/s'.padStart(14), 'ratio'.padStart(7));
  for (const [name, build] of Object.entries(graphs).filter(([name]) => !only || name.includes(only))) {
    const batch = batchOf(build);
    const file = path.join(folder, 'batch.json');
    fs.writeFileSync(file, JSON.stringify(batch));
    for (const block of [64, 512]) {
      const theirs = published(batch, block);
      const mine = ours(file, block);
      console.log(name.padEnd(38), String(block).padStart(5), theirs.toExponential(3).padStart(14), mine.toExponential(3).padStart(14),
                  `${(mine / theirs).toFixed(2)}x`.padStart(7));
    }
  }
} finally {
  fs.rmSync(folder, { recursive: true, force: true });
}
