// Writes numbered lines through the plug-in's log from a process of its own, as one of several hosts
// sharing a data folder would: log-writer FOLDER TAG COUNT.

#include <plugin-core/core/Log.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    brisel::Log::initialize(argv[1]);
    const std::string tag = argv[2];
    const int count = std::atoi(argv[3]);
    // Lines of varying length, so that no rotation falls on a whole number of lines by chance.
    for (int i = 0; i < count; ++i)
        brisel::Log::trace("line " + tag + " " + std::to_string(i) + " " + std::string(static_cast<size_t>(20 + (i * 37) % 61), 'x'));
    return 0;
}
