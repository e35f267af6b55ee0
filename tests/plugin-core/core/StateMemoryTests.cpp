// Peak memory of a restore and of a state update of tens of megabytes: the process's resident high-water
// mark, reset before each step (/proc/self/clear_refs), under an address-space limit that holding the
// state as a tree of the JSON library (tens of times its text) would break.

#include "ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include <sys/resource.h>

namespace {

using namespace brisel;

constexpr size_t targetBytes = 60u << 20;   // inside the chunk limit of 64 MiB

size_t statusKib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stoul(line.substr(field.size() + 1));
    return 0;
}

bool resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear.flush());
}

// Bytes the step added to what was resident before it, at its peak.
template <typename Step>
size_t peakBytesOf(Step step) {
    const size_t before = statusKib("VmRSS");
    step();
    const size_t peak = statusKib("VmHWM");
    return peak > before ? (peak - before) * 1024 : 0;
}

// Members named k0000000, k0000001, ... in ascending or descending order, each an empty object.
std::string wideObject(size_t bytes, bool ascending) {
    const size_t count = bytes / 14;
    std::string text = "{";
    text.reserve(bytes + 16);
    char name[16];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, "\"k%07zu\":{}", ascending ? i : count - 1 - i);
        if (i > 0)
            text += ',';
        text += name;
    }
    return text + "}";
}

std::string arrayOfEmptyObjects(size_t bytes) {
    std::string text = "[";
    text.reserve(bytes + 4);
    for (size_t i = 0; i < bytes / 3; ++i)
        text += i > 0 ? ",{}" : "{}";
    return text + "]";
}

std::string chunkOf(const std::string& state) { return "{\"appState\":" + state + ",\"graphState\":\"\"}"; }

TEST(StateMemory, ARestoreAndAStateUpdatePeakAtAFewTimesTheChunk) {
    if (!resetPeak())
        GTEST_SKIP() << "the kernel cannot reset the resident high-water mark (/proc/self/clear_refs)";
    const auto bus = std::make_shared<EventBus>();
    size_t scriptBytes = 0;   // the page's scripts are counted, not kept
    bus->subscribe(javascriptEvalRequestedTopic, [&scriptBytes](const std::any& payload) {
        scriptBytes = std::any_cast<const std::string&>(payload).size();
        return EventBus::ObserverStatus::Keep;
    });
    juce::TemporaryFile folder;
    IntegrationAudioProcessor processor(test::makeConfiguration(folder.getFile(), bus));

    // What holding a chunk of this size as a library tree needs (gigabytes) is far beyond the limit.
    rlimit limit {};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &limit), 0);
    const rlimit bounded { statusKib("VmSize") * 1024 + (size_t { 2 } << 30), limit.rlim_max };
    ASSERT_EQ(setrlimit(RLIMIT_AS, &bounded), 0);
    struct Restore { const char* what; std::string chunk; std::string readBack; };
    Restore restores[] = {
        { "an array of empty objects", chunkOf(arrayOfEmptyObjects(targetBytes)), {} },
        { "an object of empty objects", chunkOf(wideObject(targetBytes, true)), {} },
        { "an object of empty objects out of order", chunkOf(wideObject(targetBytes, false)), chunkOf(wideObject(targetBytes, true)) },
    };
    for (auto& r : restores) {
        const auto& expected = r.readBack.empty() ? r.chunk : r.readBack;
        ASSERT_TRUE(resetPeak());
        const auto peak = peakBytesOf([&] { processor.setStateInformation(r.chunk.data(), static_cast<int>(r.chunk.size())); });
        std::printf("restore of %s, %zu bytes: peak %.2f times the chunk\n", r.what, r.chunk.size(),
                    static_cast<double>(peak) / static_cast<double>(r.chunk.size()));
        EXPECT_LE(peak, 4 * r.chunk.size()) << r.what;
        EXPECT_GT(scriptBytes, expected.size() - 40) << r.what;   // the restored state went to the page
        juce::MemoryBlock back;
        processor.getStateInformation(back);
        ASSERT_EQ(back.getSize(), expected.size()) << r.what;
        EXPECT_EQ(std::memcmp(back.getData(), expected.data(), expected.size()), 0) << r.what;
        r.readBack.clear();
        r.readBack.shrink_to_fit();
    }

    // "__requestStateUpdate__" with a large value, into the large state restored last.
    const auto value = "{\"items\":" + arrayOfEmptyObjects(targetBytes / 2) + "}";
    ASSERT_TRUE(resetPeak());
    const auto peak = peakBytesOf([&] { processor.pushState("page", value); });
    const auto state = processor.getStateString();
    std::printf("state update of %zu bytes into a state of %zu bytes: peak %.2f times the state\n", value.size(), state.size(),
                static_cast<double>(peak) / static_cast<double>(state.size()));
    EXPECT_LE(peak, 4 * state.size());
    EXPECT_EQ(state.size(), wideObject(targetBytes, true).size() + value.size() + std::string(",\"page\":").size());
    EXPECT_EQ(state.compare(state.size() - value.size() - 1, value.size() + 1, value + "}"), 0);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
}

} // namespace
