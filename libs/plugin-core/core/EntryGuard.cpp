#include "EntryGuard.h"

#include "InertAudioProcessor.h"
#include "Log.h"

#include <cstdio>

namespace brisel {

juce::AudioProcessor* createProcessorOrInert(const std::function<std::unique_ptr<juce::AudioProcessor>()>& make,
                                             bool allowMono) {
    std::string failure;
    try {
        return make().release();
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown exception";
    }
    // The log may not exist yet when construction failed early, so the console hears it too.
    const auto line = "Failed to create the plug-in processor: " + failure;
    std::fprintf(stderr, "%s\n", line.c_str());
    Log::error(line);
    return new InertAudioProcessor(allowMono);
}

} // namespace brisel
