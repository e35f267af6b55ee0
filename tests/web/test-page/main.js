// The page of the test bundles: the shipped page, plus hooks that the tests drive through a "probe" in
// the restored state. It loads an audio URL and renders it into a file, plays note batches through the
// page's MIDI path, records a capture beside the page's graph, plays a clip on the host's beats through
// the clip nodes, shows a text field to type into or a surface that hands keys to the host, and runs the
// instrument's updater (a check, then the download and installation of what it finds). What each did
// goes into the page's report, with the restored probe itself, the captures reported and the input
// level the analyzer shows.
import { createNode, el, Renderer, unpack } from '@elemaudio/core';
import { editionGraph } from '../../../web/src/graph.js';
import { createPage, edition, errorText } from '../../../web/src/page.js';

let captureProbe = null;   // a capture the probe asked for, played silently beside the page's own graph
let clipProbe = null;      // the clip nodes' two channels, played beside the page's own graph
const page = createPage(() => {
  let own = editionGraph(edition.isAnalyzer);
  if (clipProbe)
    own = own.map((channel, c) => el.add(channel, clipProbe[c]));
  return captureProbe ? own.map((channel) => el.add(channel, el.mul(0, captureProbe))) : own;
});
const { report, writeReport } = page;

// What a page function answered, or the error it rejected with.
async function answerOf(call) {
  try {
    return await call();
  } catch (error) {
    return { error: errorText(error) };
  }
}

// Loads the probe's audio URL into the runtime, then renders a graph that loops it into the output file.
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
  page.running.then(page.render);
}

// Plays the probe's clip (an audio URL) for half a beat on three beats of every bar of four of the host's
// transport, each through its own node: "brisel::rt_audio_clip" on the bar's first beat,
// "brisel::rt_audio_clip:stretch" on its second and "brisel::sample_seq_stretch" on its third, the two
// stretching ones told that the clip is at the probe's tempo. The two rt clip nodes' sequences list the events
// of the probe's number of bars; the sample sequence repeats its bar.
const clipName = 'probe-clip';

function loadClip(audio) {
  return answerOf(() => window.__loadAudioResource__(audio, clipName));
}

async function playClips({ audio, bpm, bars }) {
  const load = await loadClip(audio);
  const transport = ['brisel::host_ppq', 'brisel::host_bpm', 'brisel::host_playback_state'].map((kind) => createNode(kind, {}, []));
  const halfBeatOn = (beat) => [{ time: beat, value: 1 }, { time: beat + 0.5, value: 0 }];
  const everyBar = (beat) => Array.from({ length: bars }, (_, bar) => halfBeatOn(4 * bar + beat)).flat();
  const nodes = [
    createNode('brisel::rt_audio_clip', { key: 'probe-rt', path: clipName, seq: everyBar(0) }, transport),
    createNode('brisel::rt_audio_clip:stretch',
               { key: 'probe-rt-stretch', path: clipName, originalBpm: bpm, shift: 0, seq: everyBar(1) }, transport),
    createNode('brisel::sample_seq_stretch', {
      key: 'probe-seq-stretch', stretchInfo: { path: clipName, sampleBpm: bpm, shift: 0 },
      seqInfo: { seq: halfBeatOn(2), sequenceLengthInBeats: 4 },
    }, transport),
  ].map((node) => unpack(node, 2));
  clipProbe = [0, 1].map((c) => el.add(...nodes.map((channels) => channels[c])));
  await page.running;
  await page.render();
  report.clips = { load, graph: report.graph };
  await writeReport();
}

// A rebuilt runtime has none of the page's resources: the clip goes into it before the graph does.
const renderIntoNewRuntime = window.__didRebuildElemRuntime__;
window.__didRebuildElemRuntime__ = async () => {
  if (clipProbe)
    await loadClip(report.restored.clips.audio);
  renderIntoNewRuntime();
};

// Plays the probe's note batches one after the other through the page's MIDI path.
async function playProbeNotes(batches) {
  await page.running;
  for (const notes of batches)
    window.__receiveMidiEventBatch__(notes);
  report.played = batches.length;
  await writeReport();
}

// A text field over the whole page, so that a click anywhere into the page lands in it; what it holds
// after each key goes into the report.
function showTextField() {
  const field = document.createElement('textarea');
  field.id = 'probe-field';
  // Magenta until it has the keyboard, cyan while it has it: a test types only once it sees cyan.
  field.style.cssText = 'position:fixed;left:0;top:0;width:100%;height:100%;margin:0;border:0;outline:0;background:#f0f;';
  field.addEventListener('focus', () => { field.style.background = '#0ff'; });
  field.addEventListener('blur', () => { field.style.background = '#f0f'; });
  field.addEventListener('input', () => {
    report.typed = field.value;
    writeReport();
  });
  document.body.append(field);
}

// A surface over the whole page that takes the keyboard but edits no text, so the page hands space and
// backspace on to the host: yellow until a click gave it the keyboard, green while it has it.
function showKeySurface() {
  const surface = document.createElement('div');
  surface.id = 'probe-keys';
  surface.tabIndex = 0;
  surface.style.cssText = 'position:fixed;left:0;top:0;width:100%;height:100%;outline:0;background:#ff0;';
  surface.addEventListener('focus', () => { surface.style.background = '#0f0'; });
  surface.addEventListener('blur', () => { surface.style.background = '#ff0'; });
  document.body.append(surface);
}

// Every state the updater reports is kept, in order; a newer version found is downloaded and installed.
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
  if (!update || typeof update !== 'object' || !('probe' in update))
    return;
  const probe = update.probe;
  report.restored = probe;
  writeReport();
  if (probe && probe.files)
    checkFiles(probe.files);
  if (probe && probe.capture && !captureProbe)
    checkCapture(probe.capture);
  if (probe && probe.clips && !report.clips) {
    report.clips = 'loading';
    playClips(probe.clips);
  }
  if (probe && Array.isArray(probe.notes))
    playProbeNotes(probe.notes);
  if (probe && probe.textField && !document.getElementById('probe-field'))
    showTextField();
  if (probe && probe.hostKeys && !document.getElementById('probe-keys'))
    showKeySurface();
  if (probe && probe.updater && !report.updater)
    checkForUpdates();
};

// After the page has shown them: the captures reported, and the input level as the analyzer shows it.
const showQueuedEvents = window.__receiveQueuedEvents__;
window.__receiveQueuedEvents__ = (text) => {
  showQueuedEvents(text);
  for (const { type, event } of JSON.parse(text).events) {
    if (type === 'brisel.capture') {
      (report.captures = report.captures || []).push({ source: event.source, filename: event.filename, durationMs: event.durationMs });
      writeReport();
    }
  }
  const level = document.getElementById('meter-text').textContent;
  if (edition.isAnalyzer && report.levelShown !== level) {
    report.levelShown = level;
    writeReport();
  }
};

// What the plug-in pushed before these handlers existed was lost: ask for it again.
window.__requestLatestState__();
page.start();
