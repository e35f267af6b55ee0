// The graphs both runtimes render in the differential test: every node type they both know, with
// inputs that vary from sample to sample and avoid exact ties on thresholds.

const rate = 48000;
const frames = 4800;

// Three input channels: a two-tone signal within ±0.9, a gate of pulses at 0.3, 1 and 0.7 of varying
// length, and a slow positive signal within [0.2, 1.7].
function inputs(n = frames) {
  const data = new Float32Array(n * 3);
  for (let t = 0; t < n; ++t) {
    data[t * 3] = 0.6 * Math.sin((2 * Math.PI * 220 * t) / rate) + 0.3 * Math.sin((2 * Math.PI * 1370 * t) / rate + 1);
    const period = 700 + 113 * (Math.floor(t / 1500) % 3);
    const phase = t % period;
    const amplitude = [0.3, 1, 0.7][Math.floor(t / period) % 3];
    data[t * 3 + 1] = phase < period / 3 ? amplitude : 0;
    data[t * 3 + 2] = 0.2 + 1.5 * Math.abs(Math.sin((2 * Math.PI * 3 * t) / rate));
  }
  return Array.from(data);
}

// An impulse response of n samples: a decaying, sign-changing tail with a few strong early taps.
function response(n) {
  return Array.from({ length: n }, (_, k) => (k % 37 === 0 ? 0.6 : 0.2) * Math.exp(-k / 200) * Math.sin(0.3 * k + 0.5));
}

// A stored waveform of n samples: two partials and a slow swell, different for each channel.
function wave(n, channel) {
  return Array.from({ length: n }, (_, i) => 0.5 * Math.sin(0.05 * i * (channel + 1)) + 0.3 * Math.sin(0.31 * i + channel) * (i / n));
}

// Builds a batch in the client's order: creates, appends, properties, roots, commit.
export class Graph {
  constructor(first = 1) {
    this.next = first;
    this.creates = [];
    this.appends = [];
    this.props = [];
    this.roots = [];
  }
  node(type, props = {}, ...children) {
    const id = this.next++;
    this.creates.push([0, id, type]);
    for (const child of children) {
      const [cid, output] = Array.isArray(child) ? child : [child, 0];
      this.appends.push([2, id, cid, output]);
    }
    for (const [k, v] of Object.entries(props)) this.props.push([3, id, k, v]);
    return id;
  }
  const(value) { return this.node('const', { value }); }
  input(channel) { return this.node('in', { channel }); }
  root(child, channel = 0, props = { fadeInMs: 0, fadeOutMs: 0 }) {
    const id = this.node('root', { channel, ...props }, child);
    this.roots.push(id);
    return id;
  }
  batch() { return [...this.creates, ...this.appends, ...this.props, [4, this.roots], [5]]; }
}

// A case with one graph built by `build(g, x, gate, slow)` on output 0.
function signal(name, build, extra = {}) {
  const g = new Graph();
  const x = g.input(0), gate = g.input(1), slow = g.input(2);
  const out = build(g, x, gate, slow);
  for (const [channel, node] of (Array.isArray(out) ? out : [out]).entries()) g.root(node, channel);
  return { name, rate, block: 512, frames, inputs: 3, outputs: 2, inputData: inputs(), steps: [{ at: 0, batch: g.batch() }], ...extra };
}

const unary = ['sin', 'cos', 'tan', 'tanh', 'asinh', 'exp', 'abs', 'ceil', 'floor', 'round'];
const positive = ['ln', 'log', 'log2', 'sqrt'];
const binary = ['add', 'sub', 'mul', 'div', 'mod', 'min', 'max', 'pow', 'and', 'or', 'le', 'leq', 'ge', 'geq', 'eq'];

export const cases = [
  ...unary.map((type) => signal(`math-${type}`, (g, x) => g.node(type, {}, x))),
  ...positive.map((type) => signal(`math-${type}`, (g, x, gate, slow) => g.node(type, {}, slow))),
  ...binary.map((type) => signal(`math-${type}`, (g, x, gate, slow) => g.node(type, {}, slow, type === 'pow' ? x : g.node('mul', {}, x, g.const(2))))),
  // tanh over its whole range, out to where it is 1 in float and past.
  signal('math-tanh-wide', (g, x) => [g.node('tanh', {}, g.node('mul', {}, x, g.const(12))), g.node('tanh', {}, g.node('mul', {}, x, g.const(1e4)))]),
  // A divisor that reaches exactly 0 and leaves it again (the gate between its pulses), alone, folded
  // and before a filter, which must recover once the divisor leaves 0.
  signal('math-div-by-zero', (g, x, gate, slow) => [g.node('div', {}, x, gate),
                                                   g.node('svf', { mode: 'lowpass' }, g.const(1000), g.const(1), g.node('div', {}, slow, g.const(2), gate))]),
  signal('math-fold-three', (g, x, gate, slow) => [g.node('sub', {}, slow, x, gate), g.node('div', {}, slow, g.const(3), g.const(0.5))]),
  signal('const-sr-time', (g) => [g.node('add', {}, g.const(0.25), g.node('div', {}, g.node('sr'), g.const(96000))),
                                  g.node('div', {}, g.node('time'), g.const(10000))]),
  signal('in-channels', (g, x, gate) => [x, gate]),

  signal('phasor', (g, x, gate, slow) => [g.node('phasor', {}, g.const(440)), g.node('phasor', {}, g.node('mul', {}, slow, g.const(300)))]),
  signal('sphasor', (g, x, gate) => g.node('sphasor', {}, g.const(330), gate)),
  signal('blepsaw', (g) => g.node('blepsaw', {}, g.const(441))),
  signal('blepsquare', (g) => g.node('blepsquare', {}, g.const(441))),
  signal('bleptriangle', (g) => g.node('bleptriangle', {}, g.const(441))),
  signal('blep-pitches', (g) => [g.node('blepsquare', {}, g.const(3001)), g.node('blepsaw', {}, g.const(12345))], { block: 64 }),
  signal('rand', (g) => [g.node('rand'), g.node('rand', { seed: 7 })], { statistics: 0.01 }),

  signal('z', (g, x) => g.node('z', {}, x)),
  signal('pole', (g, x) => g.node('pole', {}, g.const(0.95), x)),
  signal('env', (g, x) => g.node('env', {}, g.const(0.999), g.const(0.99), x)),
  signal('biquad', (g, x) => g.node('biquad', {}, g.const(0.2), g.const(0.1), g.const(0.05), g.const(-0.9), g.const(0.3), x)),
  ...['lowpass', 'bandpass', 'highpass', 'notch', 'allpass'].map((mode) =>
    signal(`svf-${mode}`, (g, x, gate, slow) => g.node('svf', { mode }, g.node('mul', {}, slow, g.const(2000)), g.const(1.5), x))),
  // A cutoff that moves from below 20 Hz to past Nyquist with a Q of up to 15, in every mode.
  ...['lowpass', 'bandpass', 'highpass', 'notch', 'allpass'].map((mode) =>
    signal(`svf-sweep-${mode}`, (g, x, gate, slow) => g.node('svf', { mode },
      g.node('sub', {}, g.node('mul', {}, slow, slow, g.const(9000)), g.const(400)), g.node('mul', {}, slow, g.const(9)), x))),
  ...['lowshelf', 'highshelf', 'peak'].map((mode) =>
    signal(`svfshelf-${mode}`, (g, x) => g.node('svfshelf', { mode }, g.const(1200), g.const(0.9), g.const(6), x))),
  signal('svf-steady', (g) => [g.node('svf', { mode: 'lowpass' }, g.const(1500), g.const(2), g.node('blepsaw', {}, g.const(183))),
                               g.node('svf', { mode: 'highpass' }, g.const(1500), g.const(2), g.node('blepsaw', {}, g.const(183)))]),
  signal('svf-edges', (g, x) => [g.node('svf', { mode: 'lowpass' }, g.const(7), g.const(0.1), x),
                               g.node('svfshelf', { mode: 'peak' }, g.const(10), g.const(35), g.const(-4), x)]),
  // Cutoffs at and past the top of the range, which stops just short of Nyquist.
  signal('svf-near-nyquist', (g, x) => [g.node('svf', { mode: 'lowpass' }, g.const(30000), g.const(0.7), x),
                                        g.node('svf', { mode: 'bandpass' }, g.const(23998.9), g.const(4), x)], { tolerance: 1e-6 }),
  // A cutoff held over whole blocks at one value, then at another (the gate's levels), past a block
  // where it moves; at an odd block, whose last tile is part padding.
  ...[64, 37].map((block) => signal(`svf-held-steps-${block}`, (g, x, gate) => g.node('svf', { mode: 'lowpass' },
    g.node('add', {}, g.const(300), g.node('mul', {}, gate, g.const(2500))), g.const(3), x), { block })),
  signal('svf-moving-q', (g, x, gate, slow) => g.node('svf', { mode: 'bandpass' }, g.const(800), slow, x)),
  // Cutoffs and Qs below their ranges from the first block on, held at 20 Hz and 0.25.
  signal('svf-below-range', (g, x) => [g.node('svf', { mode: 'lowpass' }, g.const(-1), g.const(-1), x),
                                       g.node('svf', { mode: 'lowpass' }, g.const(0), g.const(0), x)]),
  signal('prewarp', (g, x, gate, slow) => [g.node('prewarp', {}, g.node('mul', {}, slow, g.const(1000))),
                                          g.node('add', {}, g.node('prewarp', {}, g.const(-5)), g.node('prewarp', {}, g.const(30000)))]),
  ...['lowpass', 'highpass'].map((mode) =>
    signal(`mm1p-${mode}`, (g, x, gate, slow) => g.node('mm1p', { mode }, g.node('prewarp', {}, g.node('mul', {}, slow, g.const(1000))), x))),

  signal('sdelay', (g, x) => g.node('sdelay', { size: 777 }, x)),
  signal('delay', (g, x, gate, slow) => g.node('delay', { size: 1000 }, g.node('mul', {}, slow, g.const(400.5)), g.const(0.3), x)),
  signal('delay-steady', (g, x) => [g.node('delay', { size: 1000 }, g.const(300.25), g.const(0.5), x),
                                    g.node('delay', { size: 1000 }, g.const(1), g.const(0.9), x)]),
  signal('delay-at-size', (g, x) => g.node('delay', { size: 100 }, g.const(150), g.const(0), x)),
  // Lengths of at least a block: the block's taps all read what earlier blocks wrote, across the
  // line's end (a fractional length, a whole one, and the whole line).
  signal('delay-long-taps', (g, x) => [g.node('delay', { size: 1000 }, g.const(600.5), g.const(0.4), x),
                                       g.node('add', {}, g.node('delay', { size: 300 }, g.const(129), g.const(0.6), x),
                                              g.node('delay', { size: 130 }, g.const(130), g.const(-0.5), x))],
         { block: 128 }),
  // A voice (an envelope from the gate through a pole opening a filter over an oscillator) in blocks
  // of odd and uneven lengths, in every filter mode.
  ...[37, 100].map((block) => signal(`voice-blocks-${block}`, (g, x, gate) => {
    const env = g.node('pole', {}, g.node('add', {}, g.node('mul', {}, gate, g.const(0.004)), g.const(0.995)), g.node('mul', {}, gate, g.const(0.004)));
    const cutoff = g.node('add', {}, g.const(300), g.node('mul', {}, env, g.const(3000)));
    const osc = g.node('add', {}, g.node('blepsaw', {}, g.const(173)), x);
    const modes = ['lowpass', 'highpass', 'bandpass', 'notch', 'allpass'];
    const filtered = modes.map((mode) => g.node('svf', { mode }, cutoff, g.const(3), osc));
    const steady = modes.map((mode) => g.node('svf', { mode }, g.const(2500), g.const(0.8), osc));
    return [g.node('mul', {}, env, g.node('add', {}, ...filtered)), g.node('mul', {}, g.const(0.2), g.node('add', {}, ...steady))];
  }, { block })),

  signal('latch', (g, x, gate) => g.node('latch', {}, gate, x)),
  signal('once', (g, x, gate) => g.node('once', {}, gate, x)),
  signal('counter', (g, x, gate) => g.node('counter', {}, gate)),
  signal('accum', (g, x, gate, slow) => g.node('accum', {}, g.node('mul', {}, slow, g.const(0.001)), gate)),
  signal('maxhold', (g, x, gate) => g.node('maxhold', { hold: 5 }, x, g.const(0))),
  signal('seq', (g, x, gate) => [g.node('seq', { seq: [0.1, 0.5, 0.9, 0.3] }, gate), g.node('seq', { seq: [1, 2, 3], hold: true, loop: false }, gate)]),
  signal('seq2', (g, x, gate) => [g.node('seq2', { seq: [0.1, 0.5, 0.9, 0.3] }, gate), g.node('seq2', { seq: [1, 2, 3], offset: 1 }, gate)]),
  signal('sparseq', (g, x, gate) => g.node('sparseq', { seq: [{ value: 0.2, tickTime: 1 }, { value: 0.8, tickTime: 3 }, { value: 0.5, tickTime: 4 }] }, gate)),
  signal('sparseq-interpolate', (g, x, gate) => g.node('sparseq', { seq: [{ value: 0.2, tickTime: 1 }, { value: 0.8, tickTime: 4 }, { value: -0.5, tickTime: 6 }],
                                                                   interpolate: 1 }, gate)),
  signal('sparseq2', (g, x, gate, slow) => g.node('sparseq2', { seq: [{ value: 0.2, time: 10 }, { value: 0.8, time: 900 }, { value: 0.5, time: 2500 }] }, g.node('time'))),

  signal('metro', (g) => g.node('metro', { interval: 20 }), { events: (e) => e }),
  signal('meter', (g, x) => g.node('meter', { name: 'm' }, x)),
  signal('snapshot', (g, x, gate) => g.node('snapshot', { name: 's' }, gate, x)),
  signal('scope', (g, x) => g.node('scope', { name: 'sc', size: 1024 }, x)),
  signal('fft', (g, x) => g.node('fft', { name: 'f', size: 512 }, x), { eventTolerance: 1e-3 }),
  signal('capture', (g, x, gate) => g.node('capture', { name: 'c' }, gate, x)),
  // Blocks short enough that the gate never rises again in the block it fell in: the published runtime
  // joins such takes into one event, where this one sends each take on its own, as "capture" does.
  signal('mc.capture', (g, x, gate, slow) => {
    const capture = g.node('mc.capture', { name: 'mc' }, gate, x, slow);
    return [capture, [capture, 1]];
  }, { block: 128 }),
  ...[1, 64, 512].map((block) => signal(`convolve-block-${block}`, (g, x) => g.node('convolve', { path: 'ir' }, x),
                                        { block, resources: { ir: [response(700)] }, tolerance: 1e-3 })),
  signal('convolve-short', (g, x) => g.node('convolve', { path: 'ir' }, x), { resources: { ir: [response(40)] } }),

  signal('table', (g, x, gate, slow) => [g.node('table', { path: 'w' }, g.node('mul', {}, slow, g.const(0.55))),
                                        g.node('table', { path: 'w' }, g.node('add', {}, g.const(0.5), x))], { resources: { w: [wave(300, 0)] } }),
  signal('mc.table', (g, x, gate, slow) => {
    const t = g.node('mc.table', { path: 'w2' }, g.node('mul', {}, slow, g.const(0.5)));
    return [t, [t, 1]];
  }, { resources: { w2: [wave(257, 0), wave(257, 1)] } }),
  signal('sample-trigger', (g, x, gate) => g.node('sample', { path: 'w', mode: 'trigger' }, gate, g.const(1)), { resources: { w: [wave(900, 0)] } }),
  // A block that ends between the sample's last value and its end (0.75 x 447 = 335.25 of 336), which
  // reads towards silence there.
  signal('sample-block-at-end', (g) => g.node('sample', { path: 'w', mode: 'trigger' }, g.const(1), g.const(0.75)),
         { block: 64, frames: 640, resources: { w: [wave(336, 0)] } }),
  signal('sample-gate', (g, x, gate) => g.node('sample', { path: 'w', mode: 'gate' }, gate, g.const(0.75)), { resources: { w: [wave(2000, 0)] } }),
  signal('sample-loop', (g, x, gate) => g.node('sample', { path: 'w', mode: 'loop', startOffset: 10, stopOffset: 40 }, gate, g.const(1.5)),
         { resources: { w: [wave(700, 0)] } }),
  signal('mc.sample', (g, x, gate) => {
    const s = g.node('mc.sample', { path: 'w2', mode: 'trigger', playbackRate: 1.25 }, gate);
    return [s, [s, 1]];
  }, { resources: { w2: [wave(1500, 0), wave(1500, 1)] } }),
  // Gate mode: each voice falls away where its gate falls, well before the sample's end.
  signal('mc.sample-gate', (g, x, gate) => {
    const s = g.node('mc.sample', { path: 'w2', mode: 'gate' }, gate);
    return [s, [s, 1]];
  }, { resources: { w2: [wave(1500, 0), wave(1500, 1)] } }),

  signal('tap', (g, x) => {
    const tapIn = g.node('tapIn', { name: 'fb' });
    const sum = g.node('add', {}, x, g.node('mul', {}, g.const(0.5), tapIn));
    return g.node('tapOut', { name: 'fb' }, sum);
  }),
];

// Sample sequences along a timeline: starts, stops, jumps back and forth (one too small to move the
// place), time in seconds with entries between samples, a duration that makes the place drift (so it
// keeps cross-fading), several channels, one-sample blocks.
function sampleData(n, phase = 0) {
  return Array.from({ length: n }, (_, k) => 0.5 * Math.sin((2 * Math.PI * k) / 97 + phase) + 0.3 * Math.sin(k / 13.3) * (1 - k / n));
}
const timeline = [{ time: 100, value: 1 }, { time: 1500, value: 0 }, { time: 2100, value: 1 }, { time: 2300.5, value: 1 },
                  { time: 3900, value: 0.5 }, { time: 4100, value: 1 }];
// t plus a jump of `by` samples from sample `at` on
function jumpingTime(g, jumps) {
  const t = g.node('time');
  return g.node('add', {}, t, ...jumps.map(([at, by]) => g.node('mul', {}, g.const(by), g.node('geq', {}, t, g.const(at)))));
}
cases.push(
  signal('sampleseq', (g) => g.node('sampleseq', { path: 's', seq: timeline, duration: 3000 }, g.node('time')),
         { resources: { s: [sampleData(3000)] } }),
  signal('sampleseq-jumps', (g) => g.node('sampleseq', { path: 's', seq: [{ time: 50, value: 1 }], duration: 5000 },
                                          jumpingTime(g, [[700, 900], [1333, -1200], [2000, 9], [2300, -9], [2600, -15], [2900, 15],
                                                                      [3200, 16], [3700, -17]])),
         { block: 128, resources: { s: [sampleData(5000)] } }),
  signal('sampleseq-seconds', (g) => g.node('sampleseq', { path: 's', seq: [{ time: 0.00123, value: 1 }, { time: 0.05, value: 0 }, { time: 0.0611, value: 1 }],
                                                           duration: 2000 / rate }, g.node('div', {}, g.node('time'), g.node('sr'))),
         { block: 100, resources: { s: [sampleData(2000)] } }),
  signal('sampleseq-drift', (g) => [g.node('sampleseq', { path: 's', seq: [{ time: 10, value: 1 }], duration: 1500 }, g.node('time')),
                                    g.node('sampleseq', { path: 's', seq: [{ time: 10, value: 1 }], duration: 3000 },
                                           g.node('mul', {}, g.node('time'), g.const(0.5)))],
         { block: 16, resources: { s: [sampleData(3000)] } }),
  signal('sampleseq-block-1', (g) => g.node('sampleseq', { path: 's', seq: timeline, duration: 3000 }, jumpingTime(g, [[1000, -400]])),
         { block: 1, frames: 2400, inputData: inputs(2400), resources: { s: [sampleData(3000)] } }),
  // Started again while still fading out, then a new sequence from the page.
  (() => {
    const c = signal('sampleseq-restart', (g) => g.node('sampleseq', { path: 's', seq: [{ time: 50, value: 1 }, { time: 1000, value: 0 }, { time: 1030, value: 1 },
                                                                                   { time: 2000, value: 0 }, { time: 2020, value: 1 }], duration: 3000 }, g.node('time')),
                     { block: 16, resources: { s: [sampleData(3000)] } });
    const node = c.steps[0].batch.find((i) => i[0] === 0 && i[2] === 'sampleseq')[1];
    c.steps.push({ at: 2900, batch: [[3, node, 'seq', [{ time: 0, value: 1 }, { time: 3500, value: 0 }]], [5]] });
    return c;
  })(),
  // Through the time-stretch engines, which differ (this one's lags more): a second of steady
  // playback compared by its level. (Without a shift or a stretch this runtime leaves the engine out.)
  ...[{ shift: 7 }, { shift: -5, stretch: 1 }, { shift: 0.5 }].map((props, k) =>
    signal(`sampleseq2-${k}`, (g) => g.node('sampleseq2', { path: 's', seq: [{ time: 0, value: 1 }], duration: rate, ...props }, g.node('time')),
           { frames: rate, inputData: inputs(rate), statistics: 0.01, resources: { s: [sampleData(rate)] } })),
  signal('mc.sampleseq2', (g) => {
    const n = g.node('mc.sampleseq2', { path: 's', seq: [{ time: 0, value: 1 }], duration: rate, shift: 3 }, g.node('time'));
    return [n, [n, 1]];
  }, { frames: rate, inputData: inputs(rate), statistics: 0.01, resources: { s: [sampleData(rate), sampleData(rate, 2)] } }),
  // A resource of three channels: the first two sound as the published runtime plays them (which
  // stops with an error when the node has a third output, so the third is checked in elem_tests).
  signal('mc.sampleseq2-three-channels', (g) => {
    const n = g.node('mc.sampleseq2', { path: 's', seq: [{ time: 0, value: 1 }], duration: rate, shift: -4 }, g.node('time'));
    return [n, [n, 1]];
  }, { frames: rate, inputData: inputs(rate), statistics: 0.01,
       resources: { s: [sampleData(rate), sampleData(rate, 2), sampleData(rate, 1)] } }),
  signal('mc.sampleseq', (g) => {
    const n = g.node('mc.sampleseq', { path: 's', seq: timeline, duration: 3000 }, jumpingTime(g, [[1000, -400], [2700, 600]]));
    return [n, [n, 1]];
  }, { block: 64, resources: { s: [sampleData(3000), sampleData(3000, 1)] } }),
);

// Sessions of several batches: answers, deletions, roots that fade in and out at the client's 20 ms.
function session(name, steps, extra = {}) {
  return { name, rate, block: 512, frames, inputs: 3, outputs: 2, inputData: inputs(), steps, ...extra };
}
const tone = [[0, 1, 'root'], [3, 1, 'channel', 0], [0, 2, 'phasor'], [0, 3, 'const'], [3, 3, 'value', 220], [2, 2, 3, 0], [2, 1, 2, 0],
              [0, 4, 'root'], [3, 4, 'channel', 1], [0, 5, 'in'], [3, 5, 'channel', 0], [2, 4, 5, 0], [4, [1, 4]], [5]];
// A graph of a root over a phasor, activated alone.
const tonePhasor = (root, phasor, hz) => [[0, root, 'root'], [3, root, 'channel', 0], [0, phasor, 'phasor'], [0, phasor + 1, 'const'],
                                          [3, phasor + 1, 'value', hz], [2, phasor, phasor + 1, 0], [2, root, phasor, 0], [4, [root]], [5]];
cases.push(
  session('gc-after-renders', [
    { at: 0, batch: tonePhasor(1, 2, 30) },
    { at: 700, batch: tonePhasor(4, 5, 70) },
    { at: 1600, gc: true },                          // the first graph has faded out but is kept
    { at: 2100, batch: [[4, [1]], [5]] },            // and comes back where its phasor stopped
    { at: 2600, batch: tonePhasor(7, 8, 110) },
    { at: 3300, gc: true },                          // now it goes, and the second stays
    { at: 3400, batch: tonePhasor(10, 11, 150) },
    { at: 4300, gc: true },
  ]),
  (() => {
    // A new "path" silences the voice until the next trigger.
    const g = new Graph();
    g.input(0);
    const gate = g.input(1);
    const sample = g.node('sample', { path: 'w', mode: 'trigger' }, gate, g.const(1));
    g.root(sample);
    return session('sample-new-path', [{ at: 0, batch: g.batch() }, { at: 1000, batch: [[3, sample, 'path', 'v'], [5]] }],
                   { resources: { w: [wave(900, 0)], v: [wave(1200, 1)] } });
  })(),
  // Roots fading out to just under and just over a millionth at the start of a block: the first falls
  // silent there and its graph stops; the second plays on for its last sample. Both come back later.
  (() => {
    const graph = (root, phasor, channel, residue) => [[0, root, 'root'], [3, root, 'channel', channel], [3, root, 'fadeInMs', 1],
      [3, root, 'fadeOutMs', 20 / (1 - residue)], [0, phasor, 'phasor'], [0, phasor + 1, 'const'], [3, phasor + 1, 'value', 110],
      [2, phasor, phasor + 1, 0], [2, root, phasor, 0]];
    const silence = [[0, 7, 'root'], [0, 8, 'const'], [3, 8, 'value', 0], [2, 7, 8, 0], [4, [7]], [5]];
    return session('roots-fall-silent', [{ at: 0, batch: [...graph(1, 2, 0, 0.9e-6), ...graph(4, 5, 1, 1.1e-6), [4, [1, 4]], [5]] },
                                         { at: 600, batch: silence }, { at: 2000, batch: [[4, [1, 4]], [5]] }], { block: 64 });
  })(),
  session('roots-fade-in-and-out', [{ at: 0, batch: tone }, { at: 2000, batch: [[4, [4]], [5]] }, { at: 3500, batch: [[4, [1, 4]], [5]] }]),
  session('answers', [
    { at: 0, batch: tone },
    { at: 600, batch: [[1, 2], [5]] },                 // a deleted child plays on
    { at: 1200, batch: [[0, 9, 'const'], [4, [9, 1, 4]], [5]] },   // a node that is no root is ignored
    { at: 1800, batch: [[7, 1, 2]] },                  // an unknown instruction kind
    { at: 2400, batch: [[0, 10, 'root'], [2, 10, 99, 0], [4, [10]], [5]] },   // a missing child
    { at: 3000, batch: [[3, 2, 'value', 1]] },         // the deleted node takes no instructions
    { at: 3600, gc: true },
  ]),
);

// Voices that run to the sample's end before the next trigger (and, in gate mode, before the gate
// falls): every trigger takes the other voice, which starts from the level its last note ended at.
cases.push(
  signal('sample-runs-out', (g, x, gate) => [g.node('sample', { path: 'w', mode: 'trigger' }, gate, g.const(1)),
                                             g.node('sample', { path: 'w', mode: 'gate' }, gate, g.const(0.8))],
         { resources: { w: [wave(180, 0)] } }),
  ...['trigger', 'gate'].map((mode) => signal(`mc.sample-${mode}-runs-out`, (g, x, gate) => {
    const s = g.node('mc.sample', { path: 'w2', mode, playbackRate: 0.9 }, gate);
    return [s, [s, 1]];
  }, { resources: { w2: [wave(150, 0), wave(150, 1)] } })),
);

// One-pole coefficients outside [0, 0.9999] (a negative cutoff through "prewarp" among them), and the
// allpass mode.
cases.push(
  ...['lowpass', 'highpass', 'allpass'].map((mode) => signal(`mm1p-clamped-${mode}`, (g, x, gate, slow) =>
    [g.node('mm1p', { mode }, g.node('mul', {}, x, g.const(3)), slow),
     g.node('mm1p', { mode }, g.node('prewarp', {}, g.node('mul', {}, x, g.const(30000))), slow)])),
  signal('mm1p-allpass', (g, x, gate, slow) => g.node('mm1p', { mode: 'allpass' }, g.node('prewarp', {}, g.node('mul', {}, slow, g.const(1000))), x)),
);

// Step sequences given anew while they play (hold or not, looping or not, longer and shorter than
// the step reached), and resets that rise with a trigger, while it is high, or between triggers.
(() => {
  const g = new Graph();
  g.input(0);
  const gate = g.input(1);
  const nodes = [
    g.node('seq', { seq: [0.1, 0.5, 0.9, 0.3], hold: true }, gate),
    g.node('seq', { seq: [1, 2, 3, 4, 5, 6], loop: false }, gate),
    g.node('seq2', { seq: [0.2, 0.4, 0.6, 0.8, 1], hold: true }, gate),
    g.node('seq2', { seq: [1, 2, 3, 4, 5, 6, 7], loop: false, hold: true }, gate),
  ];
  nodes.forEach((n, channel) => g.root(n, channel));
  const seqs = [[[-1, -2, -3], [5, 6, 7, 8, 9, 10, 11]], [[10, 20, 30], [7, 8, 9, 10, 11, 12, 13, 14, 15]],
                [[3, 2], [9, 8, 7, 6, 5, 4, 3, 2]], [[-1, -2], [11, 12, 13, 14, 15, 16, 17, 18, 19]]];
  const change = (k) => [...nodes.map((n, i) => [3, n, 'seq', seqs[i][k]]), [5]];
  cases.push(session('seq-new-sequences', [{ at: 0, batch: g.batch() }, { at: 1790, batch: change(0) }, { at: 3500, batch: change(1) }],
                     { outputs: 4, block: 64 }));

  const r = new Graph();
  const t = r.input(1);
  // Rising with every third pulse, and at other times.
  const resets = [r.node('geq', {}, t, r.const(1)), r.node('ge', {}, r.input(0), r.const(0.85))];
  let channel = 0;
  for (const reset of resets) {
    r.root(r.node('seq2', { seq: [0.2, 0.4, 0.6, 0.8, 1], hold: true, offset: 1 }, t, reset), channel++);
    r.root(r.node('seq', { seq: [1, 2, 3, 4, 5], hold: true, offset: 2 }, t, reset), channel++);
  }
  cases.push(session('seq-resets', [{ at: 0, batch: r.batch() }], { outputs: 4 }));
})();

// Holds that are not a whole number of samples (5 ms at 44.1 kHz is 220.5).
cases.push(signal('maxhold-fractional', (g, x) => [g.node('maxhold', { hold: 5 }, x, g.const(0)),
                                                   g.node('maxhold', { hold: 1.01 }, x, g.const(0))], { rate: 44100 }));

// Analysis nodes without a name; scope frames shorter than a block over many blocks, so that the
// frames waiting outgrow what is kept; frame sizes below the smallest allowed.
cases.push(
  ...[['meter', {}, 1], ['snapshot', {}, 2], ['scope', { size: 256 }, 1], ['fft', { size: 256 }, 1], ['capture', {}, 2], ['mc.capture', {}, 3]]
    .map(([type, props, children]) => signal(`${type}-unnamed`, (g, x, gate, slow) =>
      g.node(type, props, ...(children === 1 ? [x] : [gate, x, slow].slice(0, children))), { eventTolerance: 1e-3, block: 128 })),
  signal('scope-short-frames', (g, x) => g.node('scope', { name: 'sc', size: 300 }, x), { frames: 512 * 45, inputData: inputs(512 * 45) }),
  signal('fft-short-frames', (g, x) => g.node('fft', { name: 'f', size: 256 }, x), { frames: 512 * 45, inputData: inputs(512 * 45), eventTolerance: 1e-3 }),
  signal('scope-too-small', (g, x) => g.node('scope', { name: 'sc', size: 255 }, x)),
  signal('fft-too-small', (g, x) => g.node('fft', { name: 'f', size: 128 }, x)),
);

// Sines at their quarter periods (exactly 1, 0 and -1 there) through floor, ceil, maxhold and
// thresholds; at 12 kHz every sample is a quarter period.
cases.push(signal('sine-quarters', (g) => {
  const cycle = (hz, type = 'sin') => g.node(type, {}, g.node('mul', {}, g.const(2 * Math.PI), g.node('phasor', {}, g.const(hz))));
  return [g.node('add', {}, g.node('floor', {}, cycle(12000)), g.node('mul', {}, g.const(10), g.node('floor', {}, cycle(12000, 'cos'))),
                 g.node('mul', {}, g.const(100), g.node('floor', {}, cycle(440)))),
          g.node('add', {}, g.node('ceil', {}, cycle(12000)), g.node('mul', {}, g.const(10), g.node('ceil', {}, cycle(12000, 'cos'))),
                 g.node('mul', {}, g.const(100), g.node('ceil', {}, cycle(440)))),
          g.node('maxhold', { hold: 2 }, cycle(375), g.const(0)),
          g.node('add', {}, g.node('geq', {}, cycle(440), g.const(1)), g.node('leq', {}, cycle(375, 'cos'), g.const(-1)))];
}, { outputs: 4 }));

// Sample sequences whose note runs out before its off entry, with later onsets on that voice.
(() => {
  const seq = [{ time: 100, value: 1 }, { time: 1500, value: 0 }, { time: 2000, value: 1 }, { time: 2600, value: 0 },
               { time: 2650, value: 1 }, { time: 3900, value: 1 }, { time: 4500, value: 0 }];
  const later = [{ time: 30, value: 1 }, { time: 1000, value: 0 }, { time: 1210, value: 1 }, { time: 1790, value: 0 }, { time: 1800, value: 1 },
                 { time: 2500, value: 0 }, { time: 3300, value: 1 }, { time: 3500, value: 0 }, { time: 3550, value: 1 }, { time: 4150, value: 1 }];
  const resources = { s: [sampleData(700), sampleData(700, 1)] };
  cases.push(
    signal('sampleseq-runs-out', (g) => g.node('sampleseq', { path: 's', seq, duration: 700 }, g.node('time')), { block: 64, resources }),
    signal('mc.sampleseq-runs-out', (g) => {
      const n = g.node('mc.sampleseq', { path: 's', seq, duration: 700 }, g.node('time'));
      return [n, [n, 1]];
    }, { block: 64, resources }),
    ...[['sampleseq', 16, 700], ['mc.sampleseq', 16, 700], ['sampleseq', 100, 500], ['mc.sampleseq', 100, 500]].map(([type, block, duration]) =>
      signal(`${type}-runs-out-${block}`, (g) => {
        const n = g.node(type, { path: 's', seq: later, duration }, g.node('time'));
        return type === 'sampleseq' ? n : [n, [n, 1]];
      }, { block, resources })),
  );
})();

// Some of the graphs above at 44.1 kHz.
cases.push(...['phasor', 'blepsaw', 'svf-lowpass', 'svfshelf-peak', 'env', 'delay', 'voice-blocks-37', 'metro', 'maxhold', 'sparseq2',
               'sample-gate', 'mc.sample', 'sampleseq', 'convolve-block-64', 'fft', 'scope', 'tap']
  .map((name) => ({ ...cases.find((c) => c.name === name), name: `${name}-44k`, rate: 44100 })));

// Properties changed while the graph plays: a constant's value, a filter's mode, a delay line's size
// (shorter and longer than its delay) and a convolution's response; and a response longer than 4,096
// samples, with strong taps late in it.
(() => {
  const g = new Graph();
  const x = g.input(0);
  const level = g.const(0.5);
  const svf = g.node('svf', { mode: 'lowpass' }, g.const(900), g.const(2), x);
  const delay = g.node('delay', { size: 1000 }, g.const(600.5), g.const(0.3), x);
  const convolve = g.node('convolve', { path: 'ir' }, x);
  [g.node('mul', {}, level, x), svf, delay, convolve].forEach((n, channel) => g.root(n, channel));
  cases.push(session('properties-mid-run', [
    { at: 0, batch: g.batch() },
    { at: 700, batch: [[3, level, 'value', -0.25], [3, svf, 'mode', 'highpass'], [3, delay, 'size', 400], [3, convolve, 'path', 'ir2'], [5]] },
    { at: 2100, batch: [[3, level, 'value', 2], [3, svf, 'mode', 'notch'], [3, delay, 'size', 2000], [3, convolve, 'path', 'ir'], [5]] },
    { at: 3333, batch: [[3, level, 'value', 0.75], [5]] },
  ], { outputs: 4, block: 128, tolerance: 1e-3, resources: { ir: [response(300)], ir2: [response(90).reverse()] } }));
})();
const longResponse = response(6000).map((v, k) => (k === 4500 ? 0.5 : k === 5900 ? -0.4 : k === 4097 ? 0.3 : v));
cases.push(...[64, 512].map((block) => signal(`convolve-long-${block}`, (g, x) => g.node('convolve', { path: 'ir' }, x),
                                              { block, frames: 12000, inputData: inputs(12000), tolerance: 1e-3, resources: { ir: [longResponse] } })));

// Blocks that take the nodes' block-wise paths, beside blocks that do not: a counter on a gate held
// high or low for whole blocks of 64; e^x over blocks within and past the range of the fast form; sums
// and products of seven children (folded four at a time, then one); a one-pole filter at a steady pole;
// a sampler at a steady rate and at one that moves, whose voices run out and release within blocks.
cases.push(...[64, 512].map((block) => signal(`block-paths-${block}`, (g, x, gate, slow) => {
  const children = [x, gate, slow, g.node('mul', {}, x, slow), g.const(0.25), g.node('sub', {}, slow, x), g.const(-0.5)];
  return [
    g.node('add', {}, g.node('counter', {}, gate), g.node('exp', {}, g.node('mul', {}, x, g.const(5.5)))),
    g.node('add', {}, g.node('exp', {}, g.node('mul', {}, slow, g.const(-60))), g.node('add', {}, ...children),
           g.node('mul', {}, ...children)),
    g.node('pole', {}, g.const(0.97), g.node('add', {}, x, g.node('tapIn', { name: 'block-paths' }))),
    g.node('add', {}, g.node('sample', { path: 'w', mode: 'trigger' }, gate, g.const(1.6)),
           g.node('sample', { path: 'w', mode: 'gate' }, gate, slow)),
    g.node('tapOut', { name: 'block-paths' }, g.node('mul', {}, g.const(0.5), x)),
  ];
}, { block, outputs: 5, resources: { w: [wave(1200, 0)] } })));

// Graphs composed as the graph client composes its helpers, at blocks of 64 and 512, where most
// blocks of the pulse trains and of what follows them hold one value (at rates and times that make no
// exact ties on thresholds): sampler voices (a pulse train,
// an envelope as the client's adsr builds it, "sample" in trigger mode at the voice's rate, a low-pass
// following the envelope) and a reverb-like network (feedback delays in series, shorter and longer
// than a block, into eight lines fed back through tapIn and tapOut, damped by one-pole filters).
function train(g, hz) {
  return g.node('le', {}, g.node('phasor', {}, g.const(hz)), g.const(0.5));
}
function adsr(g, a, d, s, r, gate) {
  const select = (c, x, y) => g.node('add', {}, g.node('mul', {}, c, x), g.node('mul', {}, g.node('sub', {}, g.const(1), c), y));
  const attacking = g.node('le', {}, g.node('counter', {}, gate), g.node('mul', {}, g.const(a), g.node('sr')));
  const target = select(gate, select(attacking, g.const(1), g.const(s)), g.const(0));
  const t60 = g.node('max', {}, g.const(1e-4), select(gate, select(attacking, g.const(a), g.const(d)), g.const(r)));
  const p = g.node('exp', {}, g.node('div', {}, g.const(-1), g.node('mul', {}, g.node('div', {}, t60, g.const(6.91)), g.node('sr'))));
  return g.node('pole', {}, p, g.node('mul', {}, g.node('sub', {}, g.const(1), p), target));
}
cases.push(...[64, 512].flatMap((block) => [
  signal(`sampler-voices-${block}`, (g) => {
    const voices = [0, 1, 2, 3].map((v) => {
      const gate = train(g, 9.3 + 4 * v);
      const env = adsr(g, 0.0021, 0.01, 0.7, 0.0043, gate);
      const played = g.node('sample', { path: 'w', mode: 'trigger' }, gate, g.const(0.6 + 0.35 * v));
      const cutoff = g.node('add', {}, g.const(200), g.node('mul', {}, g.const(6000), env));
      return g.node('mul', {}, env, g.node('svf', { mode: 'lowpass' }, cutoff, g.const(0.9), played));
    });
    return [g.node('add', {}, ...voices), voices[3]];
  }, { block, frames: 9600, inputData: inputs(9600), resources: { w: [wave(3000, 0)] } }),
  signal(`reverb-network-${block}`, (g, x) => {
    let dry = g.node('mul', {}, train(g, 23), x);
    for (const [length, feedback] of [[347, 0.7], [113, 0.7], [37, 0.7], [1051, 0.5]])
      dry = g.node('delay', { size: 2048 }, g.const(length), g.const(feedback), dry);
    const lengths = [1557, 1617, 1491, 1422, 1277, 1356, 1188, 1116];
    const taps = lengths.map((_, i) => g.node('tapIn', { name: `line${i}` }));
    const sign = (i, j) => ((i & j).toString(2).split('1').length % 2 ? 1 : -1);
    const lines = lengths.map((length, i) => {
      const mixed = g.node('add', {}, ...taps.map((tap, j) => g.node('mul', {}, g.const(0.85 * sign(i, j) / Math.sqrt(8)), tap)));
      const damped = g.node('pole', {}, g.const(0.3), g.node('mul', {}, g.const(0.7), g.node('add', {}, dry, mixed)));
      return g.node('tapOut', { name: `line${i}` }, g.node('delay', { size: 2048 }, g.const(length), g.const(0), damped));
    });
    return [g.node('add', {}, ...lines.filter((_, i) => i % 2 === 0)), g.node('add', {}, ...lines.filter((_, i) => i % 2 === 1))];
  }, { block, frames: 9600, inputData: inputs(9600) }),
]));
