// The page each bundle ships. It drives the plug-in's graph runtime through the instruction bridge: the
// instrument plays the notes of host MIDI, the analyzer meters its input. What it did and saw on load is
// written to the application state under "page", so a host can read it back from the state chunk.
import { el, Renderer } from '@elemaudio/core';

const stateKey = 'page';
const maxVoices = 8;

// The view's user agent is "name/version (system) host".
function identity() {
  const match = /^(.*)\/(\S*) \((.*)\) (.*)$/.exec(navigator.userAgent) || [];
  return { name: match[1] || 'Brisel', version: match[2] || '' };
}

const { name, version } = identity();
const isAnalyzer = name.includes('Listener');
const report = { edition: name, version, loads: 0, graph: 'pending', snapshot: 'pending', restored: null };
const voices = new Map();   // note number -> velocity
let renderer = null;

const byId = (id) => document.getElementById(id);
const errorText = (error) => (error instanceof Error ? error.message : String(error));

function writeReport() {
  return window.__requestStateUpdate__(stateKey, JSON.stringify(report));
}

// Each batch is applied to the runtime and kept as the graph a saved project carries.
async function sendBatch(batch) {
  const text = JSON.stringify(batch);
  await window.__applyInstructions__(text);
  await window.__saveGraphSnapshot__(text);
}

function frequency(note) {
  return 440 * Math.pow(2, (note - 69) / 12);
}

function instrumentGraph() {
  const tones = [...voices].map(([note, velocity]) =>
    el.mul(el.const({ key: `gain-${note}`, value: (velocity / 127) * 0.15 }),
           el.cycle(el.const({ key: `freq-${note}`, value: frequency(note) }))));
  const sum = tones.length === 0 ? el.const({ key: 'silence', value: 0 }) : el.add(0, ...tones);
  return [sum, sum];
}

function analyzerGraph() {
  const left = el.in({ channel: 0 });
  return [el.meter({ name: 'level' }, left), el.in({ channel: 1 })];
}

async function render() {
  try {
    await renderer.render(...(isAnalyzer ? analyzerGraph() : instrumentGraph()));
    report.graph = 'applied';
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
  byId('note-list').textContent = voices.size === 0 ? 'none' : [...voices.keys()].join(' ');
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

window.__receiveStateUpdate__ = (text) => {
  const update = JSON.parse(text);
  if (update && typeof update === 'object' && 'probe' in update) {
    report.restored = update.probe;
    writeReport();
    if (update.probe && update.probe.files)
      checkFiles(update.probe.files);
  }
};

window.__receiveTrackProperties__ = (text) => {
  const track = JSON.parse(text);
  byId('track').textContent = track.name || '';
  if (track.colour)
    document.body.style.borderTop = `4px solid #${track.colour.slice(-6)}`;
};

window.__didRebuildElemRuntime__ = () => {
  renderFromScratch();
};

window.__receiveMidiEventBatch__ = (notes) => {
  for (const { noteNumber, velocity } of notes) {
    if (velocity > 0 && (voices.has(noteNumber) || voices.size < maxVoices))
      voices.set(noteNumber, velocity);
    else
      voices.delete(noteNumber);
  }
  showNotes();
  render();
};

window.__receiveQueuedEvents__ = (text) => {
  for (const { type, event } of JSON.parse(text).events) {
    if (type !== 'meter' || event.source !== 'level')
      continue;
    const peak = Math.max(Math.abs(event.min), Math.abs(event.max));
    const db = peak > 0 ? 20 * Math.log10(peak) : -Infinity;
    byId('meter-bar').style.width = `${Math.max(0, Math.min(100, ((db + 60) / 60) * 100))}%`;
    byId('meter-text').textContent = Number.isFinite(db) ? `${db.toFixed(1)} dB` : '–∞ dB';
  }
};

async function start() {
  byId('edition').textContent = name;
  byId('version').textContent = version ? `Version ${version}` : '';
  byId(isAnalyzer ? 'level' : 'notes').hidden = false;

  const saved = JSON.parse(await window.__getState__());
  report.loads = ((saved && saved[stateKey] && saved[stateKey].loads) || 0) + 1;
  await window.__requestLatestState__();
  // Each opened editor starts a new runtime, so the page's first render sends the whole graph.
  await renderFromScratch();
  await writeReport();
  report.written = true;
  await writeReport();
}

start().catch((error) => {
  byId('graph').textContent = `Page error: ${errorText(error)}`;
});
