// Prints, for each channel of a 16-bit PCM WAV file, the smallest and the largest magnitude of its samples
// in dB of full scale (one line a channel: "quietest loudest"; -inf for a silent sample).
//   node wav-levels.mjs FILE
import { readFileSync } from 'node:fs';

const file = readFileSync(process.argv[2]);
if (file.toString('latin1', 0, 4) !== 'RIFF' || file.toString('latin1', 8, 12) !== 'WAVE')
  throw new Error('not a WAV file');
let format = null;
for (let at = 12; at + 8 <= file.length; at += 8 + file.readUInt32LE(at + 4) + (file.readUInt32LE(at + 4) & 1)) {
  const id = file.toString('latin1', at, at + 4);
  if (id === 'fmt ')
    format = { tag: file.readUInt16LE(at + 8), channels: file.readUInt16LE(at + 10), bits: file.readUInt16LE(at + 22) };
  if (id === 'data') {
    if (!format || format.tag !== 1 || format.bits !== 16)
      throw new Error('not 16-bit PCM');
    const frames = Math.floor(file.readUInt32LE(at + 4) / (2 * format.channels));
    const decibels = (sample) => (sample === 0 ? '-inf' : (20 * Math.log10(sample / 32768)).toFixed(1));
    for (let c = 0; c < format.channels; ++c) {
      let quietest = Infinity, loudest = 0;
      for (let f = 0; f < frames; ++f) {
        const sample = Math.abs(file.readInt16LE(at + 8 + 2 * (f * format.channels + c)));
        quietest = Math.min(quietest, sample);
        loudest = Math.max(loudest, sample);
      }
      console.log(`${decibels(frames ? quietest : 0)} ${decibels(loudest)}`);
    }
    process.exit(0);
  }
}
throw new Error('no audio data');
