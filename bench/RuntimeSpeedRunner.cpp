// Renders one batch for a number of frames with this runtime and prints the samples rendered per
// second as JSON; compare-runtimes.mjs runs it beside the published runtime.
//   elem_speed_runner BATCH.json RATE BLOCK FRAMES

#include "elem/Runtime.h"

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: elem_speed_runner BATCH.json RATE BLOCK FRAMES\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    std::stringstream text;
    text << in.rdbuf();
    const double rate = std::stod(argv[2]);
    const int block = std::stoi(argv[3]);
    const long frames = std::stol(argv[4]);

    elem::Runtime<float> runtime(rate, block);
    if (const int code = runtime.applyInstructions(elem::js::parseJSON(text.str()).getArray()); code != 0) {
        std::cerr << "elem_speed_runner: " << elem::describe(code) << "\n";
        return 1;
    }
    std::vector<float> left(block), right(block);
    float* outputs[] = {left.data(), right.data()};
    const auto start = std::chrono::steady_clock::now();
    for (long done = 0; done < frames; done += block)
        runtime.process(nullptr, 0, outputs, 2, static_cast<std::size_t>(block));
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    std::cout << "{\"samplesPerSecond\":" << static_cast<double>(frames) / seconds.count() << "}\n";
    return 0;
}
