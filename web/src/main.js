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
const report = { edition: name, version, loads: 0, graph: 'pending', snapshot: 'pending', restored: null, track: null };
const voices = new Map();   // note number -> velocity
let renderer = null;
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
    const graph = isAnalyzer ? analyzerGraph() : instrumentGraph();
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

async function playNotes(notes) {
  for (const { noteNumber, velocity } of notes) {
    if (velocity > 0 && (voices.has(noteNumber) || voices.size < maxVoices))
      voices.set(noteNumber, velocity);
    else
      voices.delete(noteNumber);
  }
  showNotes();
  await render();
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

window.__receiveQueuedEvents__ = (text) => {
  for (const { type, event } of JSON.parse(text).events) {
    if (type !== 'meter' || event.source !== 'level')
      continue;
    const peak = Math.max(Math.abs(event.min), Math.abs(event.max));
    showLevel(peak > 0 ? 20 * Math.log10(peak) : -Infinity);
  }
};

async function start() {
  byId('edition').textContent = name;
  byId('version').textContent = version ? `Version ${version}` : '';
  byId(isAnalyzer ? 'level' : 'notes').hidden = false;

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
