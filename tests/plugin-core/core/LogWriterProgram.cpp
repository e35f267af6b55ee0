// Writes lines through the plug-in's log from a process of its own, as one of several hosts sharing a
// data folder would: log-writer FOLDER TAG COUNT writes numbered lines; log-writer FOLDER - writes each
// line read from standard input and answers "ok" on standard output once it is written, as a host goes
// on after a log line.

#include <plugin-core/core/Log.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4)
        return 2;
    brisel::Log::initialize(argv[1]);
    const std::string tag = argv[2];
    if (argc == 3) {
        if (tag != "-")
            return 2;
        for (std::string line; std::getline(std::cin, line);) {
            brisel::Log::trace(line);
            std::fputs("ok\n", stdout);
            std::fflush(stdout);
        }
        return 0;
    }
    const int count = std::atoi(argv[3]);
    // Lines of varying length, so that no rotation falls on a whole number of lines by chance.
    for (int i = 0; i < count; ++i)
        brisel::Log::trace("line " + tag + " " + std::to_string(i) + " " + std::string(static_cast<size_t>(20 + (i * 37) % 61), 'x'));
    return 0;
}
