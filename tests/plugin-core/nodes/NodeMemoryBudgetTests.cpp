// The runtime's node memory budget counts what every node kind builds: a hostile batch of thousands of
// time-stretching nodes is refused with the budget's answer before the memory is taken, in a process
// whose address space could not hold them, and the graph that played before plays on.

#include <plugin-core/nodes/BasicElementaryAudioNodes.h>
#include <plugin-core/nodes/Runtime.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double sampleRate = 48000;
constexpr int blockSize = 512;
constexpr int budgetAnswer = static_cast<int>(elem::ReturnCode::InvalidPropertyValue);

// A runtime with every node family the processor registers, a stereo clip "clip" of a second and a
// long impulse response "long".
std::unique_ptr<brisel::Runtime<float>> makeRuntime() {
    auto runtime = std::make_unique<brisel::Runtime<float>>(sampleRate, blockSize);
    brisel::BasicElementaryAudioNodes::forEach(runtime->installer(), brisel::CapturePathProvider {});
    std::vector<float> left(48000), right(48000);
    for (std::size_t k = 0; k < left.size(); ++k) {
        left[k] = 0.5f * static_cast<float>(std::sin(0.03 * static_cast<double>(k)));
        right[k] = 0.5f * static_cast<float>(std::sin(0.05 * static_cast<double>(k)));
    }
    const float* channels[] = { left.data(), right.data() };
    runtime->addSharedResource("clip", std::make_shared<elem::AudioBufferResource>(channels, 2, left.size()));
    // An impulse response of 20 s, whose partitions take 64 bytes a sample.
    std::vector<float> response(20 * 48000);
    for (std::size_t k = 0; k < response.size(); ++k)
        response[k] = static_cast<float>(std::exp(-1e-5 * static_cast<double>(k)) * std::sin(0.7 * static_cast<double>(k)));
    const float* responseChannels[] = { response.data() };
    runtime->addSharedResource("long", std::make_shared<elem::AudioBufferResource>(responseChannels, 1, response.size()));
    return runtime;
}

int applyBatch(elem::Runtime<float>& runtime, const std::string& json) {
    return runtime.applyInstructions(elem::js::parseJSON(json).getArray());
}

// `count` nodes of a type with the given properties (JSON members), ids from `firstId` on, none rooted.
std::string nodes(const std::string& type, const std::string& properties, int count, int firstId) {
    const auto props = elem::js::parseJSON("{" + properties + "}");
    std::string json = "[";
    for (int id = firstId; id < firstId + count; ++id) {
        json += (id > firstId ? ",[0," : "[0,") + std::to_string(id) + ",\"" + type + "\"]";
        for (const auto& [key, value] : props.getObject())
            json += ",[3," + std::to_string(id) + ",\"" + key + "\"," + elem::js::serialize(value) + "]";
    }
    return json + "]";
}

// The kinds that build much on creation or from their properties, as a graph client sets them, and
// the least one node of them takes at 48 kHz (a time-stretch engine: over 5 MB).
struct Kind {
    const char* type;
    const char* properties;
    std::size_t leastBytes;
};
const Kind heavyKinds[] = {
    { "brisel::rt_audio_clip:stretch", R"("path":"clip","originalBpm":100,"shift":3,"seq":[{"time":0,"value":1}])", 5000000 },
    { "brisel::audio_clip", R"("path":"clip","originalBpm":100,"seq":[{"time":0,"value":1}])", 5000000 },
    { "brisel::audio_clip:2", R"("path":"clip","originalBpm":100,"seq":[{"time":0,"value":1}])", 7000000 },
    { "brisel::sample_seq_stretch", R"("shift":2)", 7000000 },
    { "sampleseq2", R"("path":"clip","duration":1,"stretch":2,"seq":[{"time":0,"value":1}])", 5000000 },
    { "mc.sampleseq2", R"("path":"clip","duration":1,"shift":5,"seq":[{"time":0,"value":1}])", 7000000 },
    { "convolve", R"("path":"long")", 60000000 },
    { "brisel::fft", R"("size":8192)", 200000 },
};
// Each capture node also starts a writer thread, whose stack the address space of the test with
// thousands of nodes could not hold: its ring counts, in the second test.
const Kind capture { "brisel::capture", R"("_internal:numChildren":4)", 500000 };

// Address space in use by this process now, from /proc.
std::size_t addressSpaceInUse() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0)
            return std::stoull(line.substr(7)) * 1024;
    return 0;
}

// Runs the check in a child process whose address space may grow by `headroom` bytes at most, and
// answers what it reported (empty when all was well).
std::string underMemoryLimit(std::size_t headroom, const std::function<std::string()>& check) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        std::string report;
        rlimit limit {};
        limit.rlim_cur = limit.rlim_max = addressSpaceInUse() + headroom;
        if (setrlimit(RLIMIT_AS, &limit) != 0) {
            report = "setrlimit failed";
        } else {
            try {
                report = check();
            } catch (const std::exception& e) {
                report = std::string("threw: ") + e.what();
            }
        }
        if (!report.empty() && write(pipeEnds[1], report.data(), report.size()) < 0)
            _exit(2);
        _exit(report.empty() ? 0 : 1);
    }
    close(pipeEnds[1]);
    std::string report;
    char buffer[512];
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<std::size_t>(n));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status))
        return report + " (the child died of signal " + std::to_string(WTERMSIG(status)) + ")";
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && report.empty()))
        return "the child failed without a report";
    return report;
}

// A graph whose output tells whether it still plays: 0.25 on the left.
constexpr const char* previousGraph = R"([[0,1,"root"],[3,1,"channel",0],[3,1,"fadeInMs",0],[0,2,"const"],[3,2,"value",0.25],
                                          [2,1,2,0],[4,[1]],[5]])";

std::string playsPreviousGraph(elem::Runtime<float>& runtime) {
    std::vector<float> left(blockSize), right(blockSize);
    float* outputs[] = { left.data(), right.data() };
    runtime.process(nullptr, 0, outputs, 2, blockSize);
    return left[blockSize - 1] == 0.25f ? "" : "the previous graph stopped: " + std::to_string(left[blockSize - 1]);
}

// 2,000 nodes of each kind in one batch would take many GiB: far more than the child's address space.
TEST(NodeMemoryBudget, ThousandsOfHeavyNodesAreRefusedBeforeTheyAllocate) {
    for (const auto& kind : heavyKinds) {
        const auto batch = nodes(kind.type, kind.properties, 2000, 10);
        const auto report = underMemoryLimit(std::size_t(1536) << 20, [&]() -> std::string {
            auto runtime = makeRuntime();
            if (applyBatch(*runtime, previousGraph) != 0)
                return "the first graph was refused";
            const int answer = applyBatch(*runtime, batch);
            if (answer != budgetAnswer)
                return "answered " + std::to_string(answer) + ": " + elem::describe(answer);
            if (runtime->nodeMemoryUsed() > runtime->nodeMemoryLimit() || runtime->nodeMemoryUsed() < runtime->nodeMemoryLimit() / 2)
                return "used " + std::to_string(runtime->nodeMemoryUsed()) + " bytes of the budget";
            auto plays = playsPreviousGraph(*runtime);
            runtime->gc();
            if (runtime->nodeMemoryUsed() != 0)
                return "collected nodes kept " + std::to_string(runtime->nodeMemoryUsed()) + " bytes";
            return plays.empty() ? playsPreviousGraph(*runtime) : plays;
        });
        EXPECT_EQ(report, "") << kind.type;
    }
}

// Two nodes of a kind fit a budget of three: a second pair does not until the first is collected.
TEST(NodeMemoryBudget, CollectedNodesGiveTheirMemoryBackToTheNextBatch) {
    std::vector<Kind> kinds(std::begin(heavyKinds), std::end(heavyKinds));
    kinds.push_back(capture);
    for (const auto& kind : kinds) {
        auto runtime = makeRuntime();
        ASSERT_EQ(applyBatch(*runtime, nodes(kind.type, kind.properties, 1, 1)), 0) << kind.type;
        const std::size_t one = runtime->nodeMemoryUsed();
        EXPECT_GE(one, kind.leastBytes) << kind.type;
        runtime->gc();
        ASSERT_EQ(runtime->nodeMemoryUsed(), 0u) << kind.type;

        runtime->setNodeMemoryLimit(3 * one);
        EXPECT_EQ(applyBatch(*runtime, nodes(kind.type, kind.properties, 2, 10)), 0) << kind.type;
        EXPECT_EQ(runtime->nodeMemoryUsed(), 2 * one) << kind.type;
        EXPECT_EQ(applyBatch(*runtime, nodes(kind.type, kind.properties, 2, 20)), budgetAnswer) << kind.type;
        runtime->gc();
        EXPECT_EQ(runtime->nodeMemoryUsed(), 0u) << kind.type;
        EXPECT_EQ(applyBatch(*runtime, nodes(kind.type, kind.properties, 2, 30)), 0) << kind.type;
        EXPECT_EQ(runtime->nodeMemoryUsed(), 2 * one) << kind.type;
    }
}

// A graph client's graph of `count` nodes of a ring-sizing type, each with four children (a gate of
// 1, a tempo of 120 and two tones of its own), summed under root `rootId` on the right channel, with
// the root of previousGraph kept. The nodes learn their child count only from the commit.
std::string ringGraph(const std::string& type, int count, int rootId) {
    std::string json = "[[0," + std::to_string(rootId) + ",\"root\"],[3," + std::to_string(rootId) + ",\"channel\",1],"
                       "[0," + std::to_string(rootId + 1) + ",\"add\"],[2," + std::to_string(rootId) + "," + std::to_string(rootId + 1) + ",0],"
                       "[0," + std::to_string(rootId + 2) + ",\"const\"],[3," + std::to_string(rootId + 2) + ",\"value\",1],"
                       "[0," + std::to_string(rootId + 3) + ",\"const\"],[3," + std::to_string(rootId + 3) + ",\"value\",120]";
    for (int k = 0; k < count; ++k) {
        const int id = rootId + 4 + 5 * k;
        json += ",[0," + std::to_string(id) + ",\"" + type + "\"],[2," + std::to_string(rootId + 1) + "," + std::to_string(id) + ",0]";
        for (int tone = 1; tone <= 2; ++tone) {
            const auto phasor = std::to_string(id + tone), frequency = std::to_string(id + 2 + tone);
            json += ",[0," + phasor + ",\"phasor\"],[0," + frequency + ",\"const\"],[3," + frequency + ",\"value\","
                    + std::to_string(100 + 7 * k + tone) + "],[2," + phasor + "," + frequency + ",0]";
        }
        for (int child : { rootId + 2, rootId + 3, id + 1, id + 2 })
            json += ",[2," + std::to_string(id) + "," + std::to_string(child) + ",0]";
    }
    return json + ",[4,[1," + std::to_string(rootId) + "]],[5]]";
}

// Capture and scope nodes size their rings from the child count the commit tells them: a graph whose
// rings pass the budget is refused at its commit with the budget's answer, the graph before it plays
// on alone, and collecting the refused batch's nodes gives back all they reserved. The count is set by
// what one node takes, whatever that is.
TEST(NodeMemoryBudget, RingsSizedByTheCommitPastTheBudgetRefuseTheBatch) {
    for (const char* type : { "brisel::capture", "scope" }) {
        std::size_t one = 0;
        {
            auto measuring = makeRuntime();
            ASSERT_EQ(applyBatch(*measuring, previousGraph), 0) << type;
            ASSERT_EQ(applyBatch(*measuring, ringGraph(type, 1, 100)), 0) << type;
            one = measuring->nodeMemoryUsed();
        }
        ASSERT_GT(one, std::size_t(100000)) << type;
        auto runtime = makeRuntime();
        runtime->setNodeMemoryLimit(10 * one);
        ASSERT_EQ(applyBatch(*runtime, previousGraph), 0) << type;
        EXPECT_EQ(applyBatch(*runtime, ringGraph(type, 25, 100)), budgetAnswer) << type;
        EXPECT_LE(runtime->nodeMemoryUsed(), runtime->nodeMemoryLimit()) << type;
        std::vector<float> left(blockSize), right(blockSize, -1.0f);
        float* outputs[] = { left.data(), right.data() };
        runtime->process(nullptr, 0, outputs, 2, blockSize);
        EXPECT_EQ(left[blockSize - 1], 0.25f) << type << ": the graph before stopped";
        EXPECT_EQ(right, std::vector<float>(blockSize, 0.0f)) << type << ": the refused graph plays";
        runtime->gc();
        EXPECT_EQ(runtime->nodeMemoryUsed(), 0u) << type;
        EXPECT_EQ(applyBatch(*runtime, ringGraph(type, 5, 1000)), 0) << type;
        EXPECT_EQ(runtime->nodeMemoryUsed(), 5 * one) << type;
    }
}

} // namespace
