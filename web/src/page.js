// The page's workings: it drives the plug-in's graph runtime through the instruction bridge with the graph
// it is given, lists the notes the host plays, shows the analyzer's input level and spectrum, and writes
// what it did and saw to the application state under "page", so a host can read it back from the state
// chunk. It acts on nothing a restored project holds besides its own key.
import { Renderer } from '@elemaudio/core';
import { wholeBatch } from './graph.js';
import { handKeysToHost } from './hostKeys.js';
import { createSpectrumView } from './spectrum.js';

const stateKey = 'page';

// The view's user agent is "name/version (system) host".
function identity() {
  const match = /^(.*)\/(\S*) \((.*)\) (.*)$/.exec(navigator.userAgent) || [];
  const name = match[1] || 'Brisel';
  return { name, version: match[2] || '', isAnalyzer: name.includes('Listener') };
}

export const edition = identity();

const byId = (id) => document.getElementById(id);
export const errorText = (error) => (error instanceof Error ? error.message : String(error));

// graph() answers the roots to render; it is asked again at every render.
export function createPage(graph) {
  const { name, version, isAnalyzer } = edition;
  const report = { edition: name, version, loads: 0, graph: 'pending', snapshot: 'pending', track: null };
  const heldNotes = new Map();   // note number -> velocity, as the page lists them
  let renderer = null;
  let spectrum = null;
  let markRunning;
  const running = new Promise((resolve) => { markRunning = resolve; });   // once the first graph was sent

  function writeReport() {
    return window.__requestStateUpdate__(stateKey, JSON.stringify(report));
  }

  async function sendBatch(batch) {
    await window.__applyInstructions__(JSON.stringify(batch));
  }

  async function render() {
    try {
      const roots = graph();
      await renderer.render(...roots);
      report.graph = 'applied';
      await window.__saveGraphSnapshot__(JSON.stringify(await wholeBatch(roots)));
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
  window.__receiveMidiEventBatch__ = (notes) => {
    for (const { noteNumber, velocity } of notes) {
      if (velocity > 0)
        heldNotes.set(noteNumber, velocity);
      else
        heldNotes.delete(noteNumber);
    }
    showNotes();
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
      }
    }
    if (frame && spectrum)
      showSpectrum(frame);
  };

  async function start() {
    handKeysToHost();
    byId('edition').textContent = name;
    byId('version').textContent = version ? `Version ${version}` : '';
    byId(isAnalyzer ? 'level' : 'notes').hidden = false;
    if (isAnalyzer)
      spectrum = createSpectrumView(byId('spectrum'));

    const saved = JSON.parse(await window.__getState__());
    report.loads = ((saved && saved[stateKey] && saved[stateKey].loads) || 0) + 1;
    // What the plug-in pushed before these handlers existed was lost: ask for it again.
    await window.__requestTrackProperties__();
    // Each opened editor starts a new runtime, so the page's first render sends the whole graph.
    await renderFromScratch();
    markRunning();
    await writeReport();
    report.written = true;
    await writeReport();
  }

  return {
    report,
    writeReport,
    render,
    running,
    start: () => start().catch((error) => {
      byId('graph').textContent = `Page error: ${errorText(error)}`;
    }),
  };
}
