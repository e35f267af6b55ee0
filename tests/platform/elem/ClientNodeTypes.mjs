// Prints, as one JSON array, every node type that the installed graph client @elemaudio/core creates:
// each function of `el` and of `el.mc` is called with props and signal children, its graph rendered
// through the client's Renderer, and the types of the created nodes collected.
// Usage: node ClientNodeTypes.mjs <folder of the npm project that has @elemaudio/core installed>
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';

const require = createRequire(join(resolve(process.argv[2]), 'package.json'));
const { el, Renderer } = require('@elemaudio/core');

const types = new Set();
const signal = () => el.const({ key: 'x', value: 0.5 });
const props = { path: 'p', name: 'n', channels: 2, size: 512, seq: [{ time: 0, value: 1 }], value: 1, channel: 0,
                key: 'k', duration: 1 };

// Functions differ in how many children they take and whether props come first: try each shape, keep
// what renders. Only the node types matter here.
async function collect(make) {
  for (const shape of [(f) => f({ ...props }, ...Array.from({ length: 7 }, signal)),
                       (f) => f(...Array.from({ length: 7 }, signal))]) {
    try {
      const batches = [];
      const out = shape(make);
      await new Renderer((batch) => batches.push(batch)).render(...(Array.isArray(out) ? out : [out]));
      for (const batch of batches)
        for (const instruction of batch)
          if (instruction[0] === 0)
            types.add(instruction[2]);
    } catch {
      // a shape the function does not take
    }
  }
}

for (const fn of Object.values(el))
  if (typeof fn === 'function')
    await collect(fn);
for (const fn of Object.values(el.mc ?? {}))
  await collect(fn);
process.stdout.write(JSON.stringify([...types].sort()));
