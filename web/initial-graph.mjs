// Writes an edition's initial graph state as a C++ header: the instruction batch that builds the graph
// the edition's page renders (src/graph.js) from nothing. The processor stores it until a page saves
// another, so a new instance, and a project saved without a graph, plays what the page would.
// Usage: node initial-graph.mjs instrument|analyzer OUT.h
import { writeFileSync } from 'node:fs';
import { editionGraph, wholeBatch } from './src/graph.js';

const [edition, out] = process.argv.slice(2);
if (!['instrument', 'analyzer'].includes(edition) || !out) {
  console.error('usage: node initial-graph.mjs instrument|analyzer OUT.h');
  process.exit(2);
}
const batch = JSON.stringify(await wholeBatch(editionGraph(edition === 'analyzer')));
// The batch goes into a raw string literal, which ends at the first )graph".
if (batch.includes(')graph"'))
  throw new Error('the batch holds the end of the raw string literal');
writeFileSync(out, `// Made by web/initial-graph.mjs from the page's graph (web/src/graph.js); not to be edited.
#pragma once
#include <string_view>

namespace brisel {

// The instruction batch that builds the ${edition}'s page graph from nothing.
inline constexpr std::string_view initialGraphState = R"graph(${batch})graph";

} // namespace brisel
`);
