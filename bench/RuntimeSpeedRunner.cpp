// Renders graphs with this runtime on request and answers the samples rendered per second;
// compare-runtimes.mjs keeps it running beside the published runtime and alternates the two. One
// request a line on stdin, one answer a line on stdout:
//   load RATE BLOCK BATCH.json [NAME=CHANNELS:SAMPLES.f32 ...]   a new runtime with the batch applied
//                                                               and the resources (interleaved float32)
//                                                               -> {"ok":true} or {"error":"..."}
//   render FRAMES                                               -> {"samplesPerSecond":N,
//                                                                   "cpuSamplesPerSecond":M}
// (N over the wall clock's time, M over the rendering thread's processor time: a round whose N falls
// well below its M waited for a processor).
//   elem_speed_runner

#include "elem/Runtime.h"

#include <chrono>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// NAME=CHANNELS:PATH, the file holding the channels interleaved.
void addResource(elem::Runtime<float>& runtime, const std::string& spec) {
    const auto equals = spec.find('='), colon = spec.find(':', equals);
    if (equals == std::string::npos || colon == std::string::npos)
        throw std::runtime_error("a resource is NAME=CHANNELS:PATH, not " + spec);
    const std::size_t channels = std::stoul(spec.substr(equals + 1, colon - equals - 1));
    const std::string bytes = readFile(spec.substr(colon + 1));
    if (channels == 0 || bytes.size() % (channels * sizeof(float)) != 0)
        throw std::runtime_error("the resource file does not hold whole frames: " + spec);
    const std::size_t frames = bytes.size() / (channels * sizeof(float));
    std::vector<std::vector<float>> data(channels, std::vector<float>(frames));
    const auto* samples = reinterpret_cast<const float*>(bytes.data());
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < channels; ++c)
            data[c][i] = samples[i * channels + c];
    std::vector<const float*> pointers;
    for (const auto& channel : data)
        pointers.push_back(channel.data());
    runtime.addSharedResource(spec.substr(0, equals),
                              std::make_shared<elem::AudioBufferResource>(pointers.data(), channels, frames));
}

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text)
        out += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    return out + "\"";
}

} // namespace

int main() {
    std::unique_ptr<elem::Runtime<float>> runtime;
    std::vector<float> left, right;
    int block = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        try {
            if (command == "load") {
                double rate;
                std::string batchPath, resource;
                int size = 0;
                words >> rate >> size >> batchPath;
                if (!words || size <= 0)
                    throw std::runtime_error("load RATE BLOCK BATCH.json [NAME=CHANNELS:PATH ...]");
                // A load that fails leaves no runtime: a render after it is refused, not run on buffers
                // of another block size.
                runtime.reset();
                auto loaded = std::make_unique<elem::Runtime<float>>(rate, size);
                while (words >> resource)
                    addResource(*loaded, resource);
                const auto batch = elem::js::parseJSON(readFile(batchPath));
                if (const int code = loaded->applyInstructions(batch.getArray()); code != 0)
                    throw std::runtime_error(elem::describe(code));
                runtime = std::move(loaded);
                block = size;
                left.assign(static_cast<std::size_t>(block), 0.0f);
                right.assign(static_cast<std::size_t>(block), 0.0f);
                std::cout << "{\"ok\":true}" << std::endl;
            } else if (command == "render") {
                long frames = 0;
                words >> frames;
                if (!runtime || frames <= 0)
                    throw std::runtime_error("render FRAMES, after a load");
                float* outputs[] = {left.data(), right.data()};
                const auto start = std::chrono::steady_clock::now();
                const double startCpu = threadSeconds();
                for (long done = 0; done < frames; done += block)
                    runtime->process(nullptr, 0, outputs, 2, static_cast<std::size_t>(block));
                const double cpu = threadSeconds() - startCpu;
                const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
                std::cout << "{\"samplesPerSecond\":" << static_cast<double>(frames) / seconds.count()
                          << ",\"cpuSamplesPerSecond\":" << static_cast<double>(frames) / cpu << "}" << std::endl;
            } else {
                throw std::runtime_error("unknown request: " + line);
            }
        } catch (const std::exception& e) {
            std::cout << "{\"error\":" << quoted(e.what()) << "}" << std::endl;
        }
    }
    return 0;
}
