// Renders the same six graphs, built with @elemaudio/core's `el`, with the published runtime (its WASM
// build, as the differential test loads it) and with this runtime (elem_speed_runner, kept running as a
// child process), at blocks of 64 and 512. Both get the same batch and resources; the two take turns
// for a number of rounds, and the medians of their samples per second and of the round's ratio are
// printed with the machine's 1-minute load.
//   NODE_PATH=build/reference-runtime/node_modules node bench/compare-runtimes.mjs build/release/bench/elem_speed_runner [FILTER]
// With COMPARE_BATCHES=DIR it also leaves each graph's batch in DIR, named after the graph; with
// COMPARE_ROUNDS=1 it also prints each round's figures, to tell which runtime moves between rounds,
// each also over the processor time it took (the published runtime's: this process's), which a round
// that waited for a processor does not lower. With COMPARE_CPU=N both runtimes render on processor N:
// on a virtual machine one processor can run a third slower than another for minutes (its host core
// busy with other work), and the two processes otherwise land on different ones, which moves the ratio
// by as much from run to run.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { spawn, spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { el, Renderer } = require('@elemaudio/core');
const loadPublished = require('../tests/platform/elem/differential/load.cjs');

const [runner, only] = process.argv.slice(2);
if (!runner) {
  console.error('usage: node bench/compare-runtimes.mjs ELEM_SPEED_RUNNER [GRAPH-NAME-FILTER]');
  process.exit(2);
}
const rate = 48000, seconds = 2, rounds = 5, blocks = [64, 512];

// A mono sample for the sampler: a decaying tone with some noise, made here so that both runtimes play
// the same one.
function sampleSound() {
  const n = rate, data = new Float32Array(n);
  let seed = 12345;
  for (let i = 0; i < n; ++i) {
    seed = (seed * 1103515245 + 12345) >>> 0;
    data[i] = Math.exp(-3 * i / n) * (0.6 * Math.sin(2 * Math.PI * 330 * i / rate) + 0.2 * (seed / 2 ** 32 - 0.5));
  }
  return data;
}

const hadamard8 = (i, j) => ((i & j).toString(2).split('1').length % 2 ? 1 : -1) / Math.sqrt(8);

const graphs = {
  'a sine': () => { const s = el.cycle(440); return [s, s]; },
  '64 sines through a low-pass': () => {
    const sines = Array.from({ length: 64 }, (_, i) => el.cycle(110 + 13 * i));
    const lp = el.lowpass(2000, 0.7, el.mul(1 / 64, el.add(...sines)));
    return [lp, lp];
  },
  // 100 branches of 10 nodes: a cycle, scaled, through tanh and a one-pole filter, summed.
  '100 saturated cycles (1,000 nodes)': () => {
    const branches = Array.from({ length: 100 }, (_, i) =>
      el.pole(0.9 + i / 10000, el.tanh(el.mul(1 + i / 10, el.cycle(50 + 7 * i)))));
    const mix = el.mul(0.001, el.add(...branches));
    return [mix, mix];
  },
  '16 synth voices': () => {
    const voices = Array.from({ length: 16 }, (_, v) => {
      const hz = 110 * (1 + v / 4);
      const env = el.adsr(0.01, 0.2, 0.6, 0.3, el.train(0.5 + v * 0.1));
      const saws = el.mul(0.5, el.add(el.blepsaw(hz), el.blepsaw(hz * 1.007)));
      const voice = el.mul(env, el.svf({ mode: 'lowpass' }, el.add(300, el.mul(3000, env)), 1.2, saws));
      return el.delay({ size: 48000 }, 12000 + 100 * v, 0.3, voice);
    });
    const mix = el.mul(1 / 16, el.add(...voices));
    return [mix, mix];
  },
  '32-voice sampler': () => {
    const voices = Array.from({ length: 32 }, (_, v) => {
      const gate = el.train(1 + v / 8);
      const env = el.adsr(0.005, 0.1, 0.7, 0.2, gate);
      const played = el.sample({ path: 'sampler/sound', mode: 'trigger' }, gate, 0.5 + v / 20);
      return el.mul(env, el.svf({ mode: 'lowpass' }, el.add(200, el.mul(6000, env)), 0.9, played));
    });
    const mix = el.mul(1 / 32, el.add(...voices));
    return [mix, mix];
  },
  // Four feedback delays in series into an 8-line feedback delay network: each line a tap fed by the
  // Hadamard mix of all eight lines' taps, damped by a one-pole filter.
  'reverb-like network': () => {
    let x = el.mul(el.train(1), el.cycle(220));
    for (const [len, fb] of [[347, 0.7], [113, 0.7], [37, 0.7], [1051, 0.5]])
      x = el.delay({ size: 2048 }, len, fb, x);
    const lengths = [1557, 1617, 1491, 1422, 1277, 1356, 1188, 1116];
    const taps = lengths.map((_, i) => el.tapIn({ name: `fdn${i}` }));
    const lines = lengths.map((len, i) => {
      const mixed = el.add(...taps.map((tap, j) => el.mul(0.85 * hadamard8(i, j), tap)));
      const damped = el.pole(0.3, el.mul(0.7, el.add(x, mixed)));
      return el.tapOut({ name: `fdn${i}` }, el.delay({ size: 2048 }, len, 0, damped));
    });
    return [el.add(...lines.filter((_, i) => i % 2 === 0)), el.add(...lines.filter((_, i) => i % 2 === 1))];
  },
};
const resources = { 'sampler/sound': sampleSound() };

async function batchOf(build) {
  const batches = [];
  await new Renderer((batch) => batches.push(batch)).render(...build());
  return batches[0];
}

const processor = process.env.COMPARE_CPU?.trim();
if (processor) {   // every thread of this process, and the runner started after it
  const pinned = spawnSync('taskset', ['-a', '-p', '-c', processor, String(process.pid)]);
  if (pinned.status !== 0) throw new Error(`taskset could not pin to processor ${processor}: ${pinned.stderr}`);
}

// The runner as a child process: one request a line, one JSON answer a line.
const child = spawn(runner, [], { stdio: ['pipe', 'pipe', 'inherit'] });
const answers = readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]();
async function ask(request) {
  child.stdin.write(request + '\n');
  const { value, done } = await answers.next();
  if (done) throw new Error('elem_speed_runner ended');
  const answer = JSON.parse(value);
  if (answer.error) throw new Error(`elem_speed_runner: ${answer.error}`);
  return answer;
}

function preparePublished(batch, block) {
  const rt = new (loadPublished().ElementaryAudioProcessor)(0, 2);
  rt.prepare(rate, block);
  for (const [name, data] of Object.entries(resources)) rt.addSharedResource(name, data);
  const answer = rt.postMessageBatch(batch);
  if (!answer.success) throw new Error(`the published runtime refused the graph: ${answer.message}`);
  return rt;
}

// Samples per second over the wall clock's time, and over this process's processor time.
function renderPublished(rt, block, frames) {
  const start = process.hrtime.bigint(), startCpu = process.cpuUsage();
  for (let done = 0; done < frames; done += block) rt.process(block);
  const seconds = Number(process.hrtime.bigint() - start) / 1e9, cpu = process.cpuUsage(startCpu);
  return { samplesPerSecond: frames / seconds, cpuSamplesPerSecond: frames / ((cpu.user + cpu.system) / 1e6) };
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2; };

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'compare-runtimes-'));
try {
  const resourceArgs = Object.entries(resources).map(([name, data], i) => {
    const file = path.join(folder, `resource${i}.f32`);
    fs.writeFileSync(file, Buffer.from(data.buffer, data.byteOffset, data.byteLength));
    return `${name}=1:${file}`;
  });
  console.log(`median of ${rounds} rounds of ${seconds} s each, 1-minute load ${os.loadavg()[0].toFixed(2)} on ${os.cpus().length} cores`
              + (processor ? `, both on processor ${processor}` : ''));
  console.log('graph'.padEnd(36), 'nodes', 'block', 'published/s'.padStart(12), 'ours/s'.padStart(12), 'ratio'.padStart(8));
  for (const [name, build] of Object.entries(graphs).filter(([name]) => !only || name.includes(only))) {
    const batch = await batchOf(build);
    const nodes = batch.filter(([op]) => op === 0).length;
    const file = path.join(folder, 'batch.json');
    fs.writeFileSync(file, JSON.stringify(batch));
    if (process.env.COMPARE_BATCHES)   // kept for counting one graph's instructions (see README.md)
      fs.copyFileSync(file, path.join(process.env.COMPARE_BATCHES, `${name.replace(/[^a-z0-9]+/gi, '-')}.json`));
    for (const block of blocks) {
      const rt = preparePublished(batch, block);
      await ask(['load', rate, block, file, ...resourceArgs].join(' '));
      const frames = Math.ceil(rate * seconds / block) * block;
      // A round of each first, not counted: the published runtime's WASM code is compiled again,
      // optimised, once it has run a while.
      renderPublished(rt, block, frames);
      await ask(`render ${frames}`);
      const theirs = [], mine = [], ratios = [];
      for (let round = 0; round < rounds; ++round) {
        const published = renderPublished(rt, block, frames), ours = await ask(`render ${frames}`);
        theirs.push(published.samplesPerSecond);
        mine.push(ours.samplesPerSecond);
        ratios.push(mine[round] / theirs[round]);
        if (process.env.COMPARE_ROUNDS)
          console.log(`  round ${round + 1}`.padEnd(36), '', String(block).padStart(5), theirs[round].toExponential(3).padStart(12),
                      mine[round].toExponential(3).padStart(12), `${ratios[round].toFixed(2)}x`.padStart(8),
                      'cpu', published.cpuSamplesPerSecond.toExponential(3), ours.cpuSamplesPerSecond.toExponential(3),
                      `${(ours.cpuSamplesPerSecond / published.cpuSamplesPerSecond).toFixed(2)}x`);
      }
      console.log(name.padEnd(36), String(nodes).padStart(5), String(block).padStart(5), median(theirs).toExponential(3).padStart(12),
                  median(mine).toExponential(3).padStart(12), `${median(ratios).toFixed(2)}x`.padStart(8));
    }
  }
  console.log(`1-minute load at the end ${os.loadavg()[0].toFixed(2)}`);
} finally {
  child.stdin.end();
  fs.rmSync(folder, { recursive: true, force: true });
}
