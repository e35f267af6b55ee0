// Marks the editor window of each VST3 plug-in in an Ardour session file as open, as Ardour's GUI saves a
// plug-in window that was showing, so that the GUI opens them all with the session: side by side from the
// screen's left edge, each at the width given.
//   node session-editors.mjs open SESSION WIDTH
import { readFileSync, writeFileSync } from 'node:fs';

const routePattern = /<Route [^>]*\bid="(\d+)"[\s\S]*?<\/Route>/g;
const pluginPattern = /<Processor [^>]*\bid="(\d+)"[^>]*type="vst3"/g;

const [command, sessionFile, widthText] = process.argv.slice(2);
const width = Number(widthText);
if (command !== 'open' || !sessionFile || !(width > 0)) {
  console.error('usage: node session-editors.mjs open SESSION WIDTH');
  process.exit(2);
}
const session = readFileSync(sessionFile, 'utf8');
const windows = [];
for (const route of session.matchAll(routePattern)) {
  for (const plugin of route[0].matchAll(pluginPattern)) {
    // Ardour names a plug-in's window after its route and its processor.
    windows.push(`<Window name="P-${route[1]}-${plugin[1]}" visible="1" x-off="${windows.length * width}" y-off="0"`
                 + ` x-size="-1" y-size="-1" custom-ui="1"/>`);
  }
}
if (windows.length === 0)
  throw new Error('no VST3 plug-in in the session');
if (session.includes('<Extra>'))
  throw new Error('the session keeps GUI state already');
writeFileSync(sessionFile, session.replace('</Session>', `<Extra><UI>${windows.join('')}</UI></Extra>\n</Session>`));
