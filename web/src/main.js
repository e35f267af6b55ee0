// The page each bundle ships. It drives the plug-in's graph runtime through the instruction bridge: the
// instrument plays host MIDI through the piano sound its bundle ships, the analyzer meters its input and draws its spectrum. What it
// did and saw is written to the application state under "page", so a host can read it back from the
// state chunk.
import { createNode, el, Renderer, unpack } from '@elemaudio/core';
import { createSpectrumView } from './spectrum.js';

const stateKey = 'page';
const maxVoices = 8;
const pianoSound = 'sounds/piano';   // a tone at note 60, which the processor offers every runtime
const pianoGain = 0.5;
const spectrumSize = 2048;

// The view's user agent is "name/version (system) host".
function identity() {
  const match = /^(.*)\/(\S*) \((.*)\) (.*)$/.exec(navigator.userAgent) || [];
  return { name: match[1] || 'Brisel', version: match[2] || '' };
}

const { name, version } = identity();
const isAnalyzer = name.includes('Listener');
const report = { edition: name, version, loads: 0, graph: 'pending', snapshot: 'pending', restored: null, track: null };
const heldNotes = new Map();   // note number -> velocity, as the page lists them
let renderer = null;
let captureProbe = null;   // a capture a probe asked for, played silently beside the page's own graph
let spectrum = null;
let markRunning;
const running = new Promise((resolve) => { markRunning = resolve; });   // once the first graph was sent

const byId = (id) => document.getElementById(id);
const errorText = (error) => (error instanceof Error ? error.message : String(error));

function writeReport() {
  return window.__requestStateUpdate__(stateKey, JSON.stringify(report));
}

async function sendBatch(batch) {
  await window.__applyInstructions__(JSON.stringify(batch));
}

// A re-render only sends what changed since the last one, which refers to nodes of earlier batches. The
// graph a saved project carries must build everything from nothing, so the same graph is rendered once
// more through a renderer that knows no nodes, and its batch is kept instead of applied.
async function saveSnapshot(graph) {
  let whole = null;
  await new Renderer((batch) => { whole = batch; }).render(...graph);
  await window.__saveGraphSnapshot__(JSON.stringify(whole));
}

// Each voice is a sampler that takes every maxVoices-th note of host MIDI in turn, so that many notes
// sound at once; the sampler transposes the tone to each note and lets go of it at the note's end. Its
// outputs are the gate, the velocity and the sound's two channels.
function instrumentGraph() {
  const channels = [[], []];
  for (let voice = 0; voice < maxVoices; ++voice) {
    const [, velocity, left, right] = unpack(createNode('brisel::multisample', {
      key: `voice-${voice}`, path: pianoSound, mode: 'gate', voiceIndex: voice, totalVoices: maxVoices,
    }, []), 4);
    channels[0].push(el.mul(velocity, left));
    channels[1].push(el.mul(velocity, right));
  }
  return channels.map((voices) => el.mul(pianoGain, el.add(...voices)));
}

// The left input through the analyser and the meter; the runtime's sample rate, sent once as a snapshot
// for the spectrum's frequency axis, rides silently on the right.
function analyzerGraph() {
  const left = createNode('brisel::fft', { name: 'spectrum', size: spectrumSize }, [el.in({ channel: 0 })]);
  const rate = el.snapshot({ name: 'rate' }, el.const({ key: 'rate-trigger', value: 1 }), el.sr());
  return [el.meter({ name: 'level' }, left), el.add(el.in({ channel: 1 }), el.mul(0, rate))];
}

async function render() {
  try {
    const own = isAnalyzer ? analyzerGraph() : instrumentGraph();
    const graph = captureProbe ? own.map((channel) => el.add(channel, el.mul(0, captureProbe))) : own;
    await renderer.render(...graph);
    report.graph = 'applied';
    await saveSnapshot(graph);
    report.snapshot = 'saved';
  } catch (error) {
    report.graph = errorText(error);
  }
  byId('graph').textContent = report.graph === 'applied' ? 'Graph running' : `Graph: ${report.graph}`;
}

// A fresh renderer knows no nodes, so its first render sends the whole graph again.
async function renderFromScratch() {
  renderer = new Renderer(sendBatch);
  await render();
}

function showNotes() {
  byId('note-list').textContent = heldNotes.size === 0 ? 'none' : [...heldNotes.keys()].join(' ');
}

// What a page function answered, or the error it rejected with.
async function answerOf(call) {
  try {
    return await call();
  } catch (error) {
    return { error: errorText(error) };
  }
}

// The file functions, driven by a probe in the restored state: loads the probe's audio URL into the
// runtime, then renders a graph that loops it into the probe's output file.
async function checkFiles({ audio, output }) {
  const batches = [];
  await new Renderer((batch) => batches.push(batch)).render(
    el.sample({ path: 'probe-audio', mode: 'loop' }, 1, 1), el.sample({ path: 'probe-audio', mode: 'loop' }, 1, 1));
  const resources = { 'probe-audio': decodeURIComponent(new URL(audio).pathname) };
  report.files = {
    load: await answerOf(() => window.__loadAudioResource__(audio, 'probe-audio')),
    render: await answerOf(() => window.__renderElementaryGraphToFile__(output, JSON.stringify(batches[0]), 500, resources)),
  };
  await writeReport();
}

// Records a tone of the probe's length with the probe's grid at its tempo, from the moment the graph
// arrives: a gate that falls after that many seconds.
function checkCapture({ seconds, grid, bpm }) {
  const gate = el.le(el.counter(el.const({ key: 'capture-run', value: 1 })), el.mul(seconds, el.sr()));
  const tone = el.mul(0.25, el.cycle(el.const({ key: 'capture-hz', value: 440 })));
  captureProbe = createNode('brisel::capture', { name: 'probe-capture', quantizationBeats: grid },
                            [gate, el.const({ key: 'capture-bpm', value: bpm }), tone]);
  report.captures = [];
  running.then(render);
}

// Plays the probe's note batches one after the other through the page's MIDI path.
async function playProbeNotes(batches) {
  await running;
  for (const notes of batches)
    await playNotes(notes);
  report.played = batches.length;
  await writeReport();
}

// The instrument's updater, driven by a probe in the restored state: a check, then the download and
// installation of the newer version it finds. Every state the plug-in reports is kept, in order.
function checkForUpdates() {
  report.updater = [];
  answerOf(() => window.__updaterTriggerCheck__()).then((answer) => {
    if (answer && answer.error)
      report.updater.push({ error: answer.error });
  });
}

window.__updaterStateUpdated__ = (text) => {
  const state = JSON.parse(text);
  if (!report.updater)
    return;
  report.updater.push(state);
  if (state.state === 'ready_to_download')
    answerOf(() => window.__updaterDownloadAndInstall__());
  writeReport();
};

window.__receiveStateUpdate__ = (text) => {
  const update = JSON.parse(text);
  if (update && typeof update === 'object' && 'probe' in update) {
    report.restored = update.probe;
    writeReport();
    if (update.probe && update.probe.files)
      checkFiles(update.probe.files);
    if (update.probe && update.probe.capture && !captureProbe)
      checkCapture(update.probe.capture);
    if (update.probe && Array.isArray(update.probe.notes))
      playProbeNotes(update.probe.notes);
    if (update.probe && update.probe.updater && !report.updater)
      checkForUpdates();
  }
};

window.__receiveTrackProperties__ = (text) => {
  const track = JSON.parse(text);
  byId('track').textContent = track.name || '';
  document.body.style.borderTop = /^[0-9A-F]{8}$/i.test(track.colour || '') && track.colour.slice(0, 2) !== '00'
    ? `4px solid #${track.colour.slice(-6)}` : '';
  report.track = track;
  writeReport();
};

window.__didRebuildElemRuntime__ = () => {
  renderFromScratch();
};

// The graph plays host MIDI by itself; the page only lists the notes held.
function playNotes(notes) {
  for (const { noteNumber, velocity } of notes) {
    if (velocity > 0)
      heldNotes.set(noteNumber, velocity);
    else
      heldNotes.delete(noteNumber);
  }
  showNotes();
}

window.__receiveMidiEventBatch__ = (notes) => {
  playNotes(notes);
};

// The meter arrives on every tick; the page is drawn again only when what it shows changes.
const shownLevel = { width: '0%', text: '–∞ dB' };

function showLevel(db) {
  const width = `${Math.max(0, Math.min(100, ((db + 60) / 60) * 100)).toFixed(1)}%`;
  const text = Number.isFinite(db) ? `${db.toFixed(1)} dB` : '–∞ dB';
  if (width !== shownLevel.width)
    byId('meter-bar').style.width = shownLevel.width = width;
  if (text !== shownLevel.text)
    byId('meter-text').textContent = shownLevel.text = text;
}

// Only the newest frame of a batch is drawn; the report notes where its peak lies whenever that moves.
function showSpectrum(event) {
  const peakHz = spectrum.draw(event.data.real, event.data.imag);
  const rounded = peakHz === null ? null : Math.round(peakHz);
  if (!report.spectrum || report.spectrum.peakHz !== rounded) {
    report.spectrum = { peakHz: rounded, size: (event.data.real.length - 1) * 2 };
    writeReport();
  }
}

// How many spectrum frames arrived, and over how long since the first; noted in the report now and then.
const frames = { count: 0, first: 0 };

function countSpectrumFrame() {
  const now = performance.now();
  if (frames.count++ === 0)
    frames.first = now;
  if (frames.count % 16 === 0) {
    report.spectrumFrames = { count: frames.count, seconds: (now - frames.first) / 1000 };
    writeReport();
  }
}

window.__receiveQueuedEvents__ = (text) => {
  let frame = null;
  for (const { type, event } of JSON.parse(text).events) {
    if (type === 'meter' && event.source === 'level') {
      const peak = Math.max(Math.abs(event.min), Math.abs(event.max));
      showLevel(peak > 0 ? 20 * Math.log10(peak) : -Infinity);
    } else if (type === 'snapshot' && event.source === 'rate' && spectrum) {
      spectrum.setSampleRate(event.data);
    } else if (type === 'fft' && event.source === 'spectrum') {
      frame = event;
      countSpectrumFrame();
    } else if (type === 'brisel.capture') {
      (report.captures = report.captures || []).push({ source: event.source, filename: event.filename, durationMs: event.durationMs });
      writeReport();
    }
  }
  if (frame && spectrum)
    showSpectrum(frame);
};

async function start() {
  byId('edition').textContent = name;
  byId('version').textContent = version ? `Version ${version}` : '';
  byId(isAnalyzer ? 'level' : 'notes').hidden = false;
  if (isAnalyzer)
    spectrum = createSpectrumView(byId('spectrum'));

  const saved = JSON.parse(await window.__getState__());
  report.loads = ((saved && saved[stateKey] && saved[stateKey].loads) || 0) + 1;
  // What the plug-in pushed before these handlers existed was lost: ask for it again.
  await window.__requestLatestState__();
  await window.__requestTrackProperties__();
  // Each opened editor starts a new runtime, so the page's first render sends the whole graph.
  await renderFromScratch();
  markRunning();
  await writeReport();
  report.written = true;
  await writeReport();
}

start().catch((error) => {
  byId('graph').textContent = `Page error: ${errorText(error)}`;
});
