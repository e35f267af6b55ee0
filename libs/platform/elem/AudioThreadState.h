#pragma once
// What a runtime's audio thread shares with its built-in nodes during a block: the host's input
// channels and the runtime's clock. Written by Runtime::process before each sub-block, read by nodes in
// the same call, so it needs no synchronisation.

#include <cstddef>
#include <cstdint>

namespace elem {

template <typename FloatType>
struct AudioThreadState {
    const FloatType* const* inputs = nullptr;
    std::size_t numInputs = 0;
    std::size_t inputOffset = 0;   // where the current sub-block starts in the host's input
    std::int64_t sampleTime = 0;   // samples rendered before the current sub-block
};

} // namespace elem
