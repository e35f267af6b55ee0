// Reads and replaces the VST3 plug-ins' state chunks in an Ardour session file. Ardour keeps each chunk as
// base64 of a VST3 preset: the 48-byte header ("VST3", version, class id, offset of the chunk list), the
// component data, then the chunk list that names where the component data lies. JUCE's component data is
// the plug-in's own state followed by its private data (8 zero bytes, the private value tree, its size and
// "JUCEPrivateData"), which stays as it is.
//   node session-chunks.mjs get SESSION            prints {"<processor name>": "<base64 chunk>", ...}
//   node session-chunks.mjs state SESSION NAME     prints the plug-in's own state of that processor
//   node session-chunks.mjs set SESSION NAME FILE  makes FILE's bytes the plug-in's own state
import { readFileSync, writeFileSync } from 'node:fs';

const privateMagic = Buffer.from('JUCEPrivateData');
const processorPattern = /(<Processor [^>]*name="([^"]*)"[^>]*type="vst3"[\s\S]*?<chunk>)([^<]*)(<\/chunk>)/g;

function split(preset) {
  if (preset.subarray(0, 4).toString() !== 'VST3')
    throw new Error('not a VST3 preset');
  const listOffset = Number(preset.readBigInt64LE(40));
  const component = preset.subarray(48, listOffset);
  if (!component.subarray(component.length - privateMagic.length).equals(privateMagic))
    throw new Error('no JUCE private data');
  const privateSize = Number(component.readBigInt64LE(component.length - privateMagic.length - 8));
  const stateEnd = component.length - privateMagic.length - 8 - privateSize - 8;
  return { header: preset.subarray(0, 40), state: component.subarray(0, stateEnd), tail: component.subarray(stateEnd) };
}

function join({ header, state, tail }) {
  const component = Buffer.concat([state, tail]);
  const offset = Buffer.alloc(8);
  offset.writeBigInt64LE(BigInt(48 + component.length));
  const list = Buffer.alloc(4 + 4 + 4 + 8 + 8);
  list.write('List', 0);
  list.writeInt32LE(1, 4);
  list.write('Comp', 8);
  list.writeBigInt64LE(48n, 12);
  list.writeBigInt64LE(BigInt(component.length), 20);
  return Buffer.concat([header, offset, component, list]);
}

const [command, sessionFile, name, stateFile] = process.argv.slice(2);
const session = readFileSync(sessionFile, 'utf8');
const chunks = {};
for (const match of session.matchAll(processorPattern))
  chunks[match[2]] = match[3];

if (command === 'get') {
  console.log(JSON.stringify(chunks));
} else if (command === 'state') {
  if (!(name in chunks))
    throw new Error(`no VST3 processor named ${name}`);
  process.stdout.write(split(Buffer.from(chunks[name], 'base64')).state);
} else if (command === 'set') {
  if (!(name in chunks))
    throw new Error(`no VST3 processor named ${name}`);
  const replaced = session.replace(processorPattern, (all, before, processor, chunk, after) => {
    if (processor !== name)
      return all;
    const parts = split(Buffer.from(chunk, 'base64'));
    return before + join({ ...parts, state: readFileSync(stateFile) }).toString('base64') + after;
  });
  writeFileSync(sessionFile, replaced);
} else {
  console.error('usage: node session-chunks.mjs get|state|set SESSION [NAME [FILE]]');
  process.exit(2);
}
