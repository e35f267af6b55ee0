#pragma once
// Builds an edition's processor for JUCE's wrapper, which has no answer for an exception or a missing
// instance: a failure is logged and the host gets an inert processor instead.

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace brisel {

juce::AudioProcessor* createProcessorOrInert(const std::function<std::unique_ptr<juce::AudioProcessor>()>& make,
                                             bool allowMono);

} // namespace brisel
