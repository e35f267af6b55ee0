#pragma once
// The page function that renders a graph offline into a WAV file inside the user's files. The arguments
// are checked and every path resolved on the message thread; the render runs on the processor's pool.

#include "Arguments.h"

namespace brisel {
class IntegrationAudioProcessor;
}

namespace brisel::bindings {

// Arguments: output path (inside the user files folder), instruction batch text, length in ms (a
// number, used unrounded), resources object {name: path}. Each resource path must lie inside one of
// the base folders (a relative one inside the user files folder). Answers the written file's full path.
void renderElementaryGraphToFile(const choc::value::ValueView& args, Reply&& reply, IntegrationAudioProcessor& processor);

} // namespace brisel::bindings
