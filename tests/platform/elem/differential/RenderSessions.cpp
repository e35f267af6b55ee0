// Renders sessions with this runtime in the format the reference renderer reads, so that a script can
// compare both sample by sample:
//   elem_render_sessions SESSION.json OUT [SESSION.json OUT ...]
// writes OUT.f32 (the output channels, interleaved float32), OUT.events.json ([{block, type, event}])
// and OUT.answers.json (one object per step: {at, success, ...} or {at, gc: [ids]}).

#include "elem/Runtime.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

namespace {

using namespace elem;

nlohmann::json readJson(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return nlohmann::json::parse(in);
}

std::vector<float> readFloats(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The division rounds down, so up to three trailing bytes that make no whole float are
    // dropped: 10 bytes give 2 samples.
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

void render(const std::string& sessionPath, const std::string& out) {
    const auto s = readJson(sessionPath);
    const double rate = s.value("rate", 48000.0);
    const int block = s.value("block", 512);
    // Without a stated length the session lasts one second, since the frame count then equals the
    // rate.
    const std::size_t frames = s.value("frames", static_cast<std::size_t>(rate));
    const std::size_t ins = s.value("inputs", 0u);
    const std::size_t outs = s.value("outputs", 2u);

    Runtime<float> runtime(rate, block);
    if (s.contains("resources")) {
        for (const auto& [name, channels] : s["resources"].items()) {
            std::vector<std::vector<float>> data;
            for (const auto& channel : channels)
                data.push_back(channel.get<std::vector<float>>());
            std::vector<const float*> pointers;
            for (const auto& channel : data)
                pointers.push_back(channel.data());
            // The first channel's length is passed for the whole resource, so the other channels
            // must hold at least as many samples. A resource without channels gets length 0.
            runtime.addSharedResource(name, std::make_shared<AudioBufferResource>(pointers.data(), pointers.size(),
                                                                                  data.empty() ? 0 : data[0].size()));
        }
    }
    const auto input = s.contains("input") ? readFloats(s["input"].get<std::string>()) : std::vector<float>();

    auto steps = s.value("steps", nlohmann::json::array());
    // The loop below takes steps in time order through a single index. A stable sort keeps steps
    // with the same "at" in the order the session lists them, which matters when one batch builds
    // on another.
    std::stable_sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a["at"] < b["at"]; });

    std::vector<float> result(frames * outs);
    nlohmann::json events = nlohmann::json::array();
    nlohmann::json answers = nlohmann::json::array();
    std::vector<std::vector<float>> inBuffers(ins, std::vector<float>(block)), outBuffers(outs, std::vector<float>(block));
    std::vector<const float*> inPointers;
    std::vector<float*> outPointers;
    for (auto& b : inBuffers)
        inPointers.push_back(b.data());
    for (auto& b : outBuffers)
        outPointers.push_back(b.data());

    std::size_t next = 0;
    // The last block may be short: 1000 frames in blocks of 512 are rendered as 512 and then 488.
    for (std::size_t t = 0, blk = 0; t < frames; t += block, ++blk) {
        const std::size_t n = std::min<std::size_t>(block, frames - t);
        // A step takes effect at the start of the block that contains its frame, not at the frame
        // itself. With blocks of 512, a step at 700 runs before the block that starts at 512.
        // Steps at or beyond the session's end are not run and get no answer.
        while (next < steps.size() && steps[next]["at"].get<std::size_t>() < t + n) {
            const auto& step = steps[next++];
            nlohmann::json answer = { { "at", step["at"] } };
            if (step.value("gc", false)) {
                answer["gc"] = runtime.gc();
            } else {
                // The batch is written out as text and parsed again because the runtime takes its
                // own js::Value type, not nlohmann's.
                const int code = runtime.applyInstructions(js::parseJSON(step["batch"].dump()).getArray());
                answer["success"] = code == 0;
                if (code != 0)
                    answer["error"] = describe(code);
            }
            answers.push_back(answer);
        }
        for (std::size_t c = 0; c < ins; ++c)
            for (std::size_t j = 0; j < n; ++j) {
                // The input file is interleaved: with 2 inputs, channel 1 of frame 515 is sample
                // 515 * 2 + 1 = 1031. Past the file's end, or with no file, the inputs are silent.
                const std::size_t k = (t + j) * ins + c;
                inBuffers[c][j] = k < input.size() ? input[k] : 0.0f;
            }
        runtime.process(inPointers.data(), ins, outPointers.data(), outs, n);
        for (std::size_t c = 0; c < outs; ++c)
            for (std::size_t j = 0; j < n; ++j)
                result[(t + j) * outs + c] = outBuffers[c][j];
        // Draining the queue after each block is what lets an event carry the number of the block
        // it was collected in.
        runtime.processQueuedEvents([&](const std::string& type, const js::Value& event) {
            events.push_back({ { "block", blk }, { "type", type }, { "event", nlohmann::json::parse(js::serialize(event)) } });
        });
    }

    std::ofstream(out + ".f32", std::ios::binary)
        .write(reinterpret_cast<const char*>(result.data()), static_cast<std::streamsize>(result.size() * sizeof(float)));
    std::ofstream(out + ".events.json") << events.dump();
    std::ofstream(out + ".answers.json") << answers.dump();
}

} // namespace

int main(int argc, char** argv) {
    // The program name plus whole pairs makes an odd count: 5 is two sessions, while 4 leaves a
    // session without its output name.
    if (argc < 3 || argc % 2 == 0) {
        std::cerr << "usage: elem_render_sessions SESSION.json OUT [SESSION.json OUT ...]\n";
        return 2;
    }
    // The first exception ends the run, so later sessions are not rendered, but the files of those
    // already finished stay on disk.
    try {
        for (int i = 1; i + 1 < argc; i += 2)
            render(argv[i], argv[i + 1]);
    } catch (const std::exception& e) {
        std::cerr << "elem_render_sessions: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
