#pragma once
// The instruction batches the graph client @elemaudio/core sends for the offline-render graphs, made by
// running the client itself (node) once per process: name -> the batch as JSON text.

#include <elem/Value.h>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>

namespace brisel::test {

inline const std::map<std::string, std::string>& renderBatches() {
    static const std::map<std::string, std::string> batches = [] {
        const std::string command =
            std::string("node '") + BRISEL_RENDER_BATCHES_SCRIPT + "' '" + BRISEL_WEB_DIR + "' 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr)
            throw std::runtime_error("cannot run node");
        std::string text;
        char chunk[4096];
        while (size_t n = fread(chunk, 1, sizeof chunk, pipe))
            text.append(chunk, n);
        if (pclose(pipe) != 0)
            throw std::runtime_error("the graph client failed (run scripts/setup): " + text);
        std::map<std::string, std::string> out;
        const auto parsed = elem::js::parseJSON(text);
        for (const auto& [name, batch] : parsed.getObject())
            out[name] = elem::js::serialize(batch);
        return out;
    }();
    return batches;
}

} // namespace brisel::test
