// The graph each edition's page renders, and the batch that builds it from nothing. The build makes that
// batch the edition's initial graph (../initial-graph.mjs), which a new instance plays before any editor
// was opened: one source, so that what a new instance plays and what its page renders cannot drift apart.
import { createNode, el, Renderer, unpack } from '@elemaudio/core';

const maxVoices = 8;
const pianoSound = 'sounds/piano';   // a tone at note 60, which the processor offers every runtime
const pianoGain = 0.5;
export const spectrumSize = 2048;

// Each voice is a sampler that takes every maxVoices-th note of host MIDI in turn, so that many notes
// sound at once; the sampler transposes the tone to each note and lets go of it at the note's end. Its
// outputs are the gate, the velocity and the sound's two channels.
export function instrumentGraph() {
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

// Both inputs pass through unchanged. The meter "level" sees the louder of the two at every sample and
// the analyser "spectrum" their sum, so a signal on either input alone is metered and analysed; they
// ride silently on the outputs, as does the runtime's sample rate, sent once as the snapshot "rate" for
// the spectrum's frequency axis.
export function analyzerGraph() {
  const left = el.in({ channel: 0 });
  const right = el.in({ channel: 1 });
  const level = el.meter({ name: 'level' }, el.max(el.abs(left), el.abs(right)));
  const spectrum = createNode('brisel::fft', { name: 'spectrum', size: spectrumSize }, [el.add(left, right)]);
  const rate = el.snapshot({ name: 'rate' }, el.const({ key: 'rate-trigger', value: 1 }), el.sr());
  return [el.add(left, el.mul(0, level)), el.add(right, el.mul(0, el.add(spectrum, rate)))];
}

export function editionGraph(isAnalyzer) {
  return isAnalyzer ? analyzerGraph() : instrumentGraph();
}

// A re-render only sends what changed since the last one, which refers to nodes of earlier batches. The
// graph a saved project carries must build everything from nothing: this is the batch that a renderer
// which knows no nodes sends for the graph.
export async function wholeBatch(graph) {
  let whole = null;
  await new Renderer((batch) => { whole = batch; }).render(...graph);
  return whole;
}
