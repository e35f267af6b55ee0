// Renders every case with this runtime (the elem_render_sessions program) and with the published
// runtime (its WASM build, loaded by load.cjs), and compares outputs sample by sample, events in shape
// and timing, and each step's answer.
//   node differential.mjs RENDERER WORKDIR [CASE-NAME-FILTER]
// The published runtime's packages are found through NODE_PATH (see scripts/setup).
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { cases } from './cases.mjs';

const require = createRequire(import.meta.url);
const [renderer, workdir, filter] = process.argv.slice(2);
if (!renderer || !workdir) {
  console.error('usage: node differential.mjs RENDERER WORKDIR [FILTER]');
  process.exit(2);
}
fs.mkdirSync(workdir, { recursive: true });
const selected = cases.filter((c) => !filter || c.name.includes(filter));

// The published runtime, driven the way its AudioWorklet drives it.
function renderReference(s) {
  const rate = s.rate ?? 48000, block = s.block ?? 512, frames = s.frames, ins = s.inputs ?? 0, outs = s.outputs ?? 2;
  const rt = new (require('./load.cjs')().ElementaryAudioProcessor)(ins, outs);
  rt.prepare(rate, block);
  for (const [name, channels] of Object.entries(s.resources ?? {}))
    rt.addSharedResource(name, channels.length === 1 ? Float32Array.from(channels[0]) : channels.map((c) => Float32Array.from(c)));
  const input = s.inputData ?? null;
  const steps = [...s.steps].sort((a, b) => a.at - b.at);
  const output = new Float32Array(frames * outs), events = [], answers = [];
  let next = 0;
  for (let t = 0, blk = 0; t < frames; t += block, ++blk) {
    const n = Math.min(block, frames - t);
    while (next < steps.length && steps[next].at < t + n) {
      const step = steps[next++];
      if (step.gc) answers.push({ at: step.at, gc: [...rt.gc()].sort((a, b) => a - b) });
      else {
        const r = rt.postMessageBatch(step.batch);
        answers.push(r.success ? { at: step.at, success: true } : { at: step.at, success: false, error: r.message });
      }
    }
    if (input) for (let c = 0; c < ins; ++c) { const d = rt.getInputBufferData(c); for (let j = 0; j < n; ++j) d[j] = input[(t + j) * ins + c] ?? 0; }
    rt.process(n);
    for (let c = 0; c < outs; ++c) { const d = rt.getOutputBufferData(c); for (let j = 0; j < n; ++j) output[(t + j) * outs + c] = d[j]; }
    rt.processQueuedEvents((evs) => { for (const e of evs) events.push({ block: blk, type: e.type, event: plain(e.event) }); });
  }
  return { output, events, answers };
}

function plain(x) {
  if (ArrayBuffer.isView(x)) return Array.from(x);
  if (Array.isArray(x)) return x.map(plain);
  if (x && typeof x === 'object') return Object.fromEntries(Object.entries(x).filter(([, v]) => v !== undefined).map(([k, v]) => [k, plain(v)]));
  return x;
}

// Differences as text: the first few places where two values disagree beyond the tolerance.
function differences(ours, theirs, tolerance, where = '', found = []) {
  if (found.length >= 5) return found;
  if (typeof ours === 'number' && typeof theirs === 'number') {
    if (!(Math.abs(ours - theirs) <= tolerance) && !(Number.isNaN(ours) && Number.isNaN(theirs)))
      found.push(`${where}: ours ${ours}, published ${theirs}`);
  } else if (Array.isArray(ours) && Array.isArray(theirs)) {
    if (ours.length !== theirs.length) found.push(`${where}: ours has ${ours.length} items, published ${theirs.length}`);
    else for (let i = 0; i < ours.length && found.length < 5; ++i) differences(ours[i], theirs[i], tolerance, `${where}[${i}]`, found);
  } else if (ours && theirs && typeof ours === 'object' && typeof theirs === 'object') {
    const keys = new Set([...Object.keys(ours), ...Object.keys(theirs)]);
    for (const k of keys) {
      if (!(k in ours)) found.push(`${where}.${k}: missing in ours`);
      else if (!(k in theirs)) found.push(`${where}.${k}: not in the published events`);
      else differences(ours[k], theirs[k], tolerance, `${where}.${k}`, found);
    }
  } else if (ours !== theirs) {
    found.push(`${where}: ours ${JSON.stringify(ours)}, published ${JSON.stringify(theirs)}`);
  }
  return found;
}

function statistics(samples, outs, channel) {
  let sum = 0, squares = 0, n = 0;
  for (let i = channel; i < samples.length; i += outs) { sum += samples[i]; squares += samples[i] * samples[i]; ++n; }
  const mean = sum / n;
  return { mean, variance: squares / n - mean * mean };
}

// Sessions for our renderer, written once and rendered in one run.
const args = [];
for (const c of selected) {
  const session = { ...c, inputData: undefined };
  if (c.inputData) {
    const file = path.join(workdir, `${c.name}.in.f32`);
    fs.writeFileSync(file, Buffer.from(Float32Array.from(c.inputData).buffer));
    session.input = file;
  }
  const file = path.join(workdir, `${c.name}.json`);
  fs.writeFileSync(file, JSON.stringify(session));
  args.push(file, path.join(workdir, c.name));
}
execFileSync(renderer, args, { stdio: 'inherit' });

let failed = 0;
for (const c of selected) {
  const base = path.join(workdir, c.name);
  const ours = {
    output: new Float32Array(fs.readFileSync(`${base}.f32`).buffer.slice(0)),
    events: JSON.parse(fs.readFileSync(`${base}.events.json`, 'utf8')),
    answers: JSON.parse(fs.readFileSync(`${base}.answers.json`, 'utf8')),
  };
  const theirs = renderReference(c);
  const outs = c.outputs ?? 2;
  const problems = [];
  if (c.statistics) {
    for (let ch = 0; ch < outs; ++ch) {
      const a = statistics(ours.output, outs, ch), b = statistics(theirs.output, outs, ch);
      problems.push(...differences(a, b, c.statistics, `statistics of channel ${ch}`));
    }
  } else {
    const tolerance = c.tolerance ?? 1e-4;
    for (let i = 0; i < ours.output.length && problems.length < 5; ++i) {
      const skip = c.skip && c.skip(Math.floor(i / outs), i % outs);
      if (!skip && !(Math.abs(ours.output[i] - theirs.output[i]) <= tolerance))
        problems.push(`sample ${Math.floor(i / outs)} of channel ${i % outs}: ours ${ours.output[i]}, published ${theirs.output[i]}`);
    }
  }
  const mapEvents = c.events ?? ((e) => e);
  problems.push(...differences(ours.events.map(mapEvents), theirs.events.map(plain).map(mapEvents), c.eventTolerance ?? 1e-4, 'events'));
  problems.push(...differences(ours.answers, theirs.answers, 0, 'answers'));
  if (problems.length) {
    ++failed;
    console.log(`FAIL ${c.name}\n  ${problems.join('\n  ')}`);
  } else {
    console.log(`ok   ${c.name}`);
  }
}
console.log(`${selected.length - failed} of ${selected.length} cases agree with the published runtime`);
process.exit(failed ? 1 : 0);
