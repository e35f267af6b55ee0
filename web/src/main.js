// The page each bundle ships: the instrument plays host MIDI through the piano sound its bundle ships, the
// analyzer meters its input and draws its spectrum (graph.js); page.js shows it and reports what it did.
import { editionGraph } from './graph.js';
import { createPage, edition } from './page.js';

createPage(() => editionGraph(edition.isAnalyzer)).start();
