#pragma once
// The rotating "log.txt" that every process sharing a data folder writes to (hosts that run each plug-in
// in a process of its own, several hosts at once). Each line is appended under an flock on the log's
// folder, which every process takes, after the file's real size has decided on rotation: no process
// rotates by a count of its own, so no line is lost and every rotated file holds a full maximum size.
// Rotated files are named and shifted as spdlog's rotating sink does (log.1.txt is the newest).

#include <spdlog/sinks/base_sink.h>

#include <mutex>
#include <string>

namespace brisel {

class SharedLogFile final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Opens or creates folder + "/" + fileName (and the folder) for appending; throws spdlog::spdlog_ex
    // when it cannot.
    SharedLogFile(const std::string& folder, const std::string& fileName, size_t maxFileSize, size_t maxFiles);
    ~SharedLogFile() override;

    SharedLogFile(const SharedLogFile&) = delete;
    SharedLogFile& operator=(const SharedLogFile&) = delete;

protected:
    void sink_it_(const spdlog::details::log_msg& message) override;
    void flush_() override {}   // every line is written through at once

private:
    bool openCurrent();   // false (errno set) when the file cannot be opened; the old one stays
    void reopenIfReplaced();
    void rotate();

    std::string path;
    size_t maxFileSize;
    size_t maxFiles;
    int folderFd = -1;   // the lock every process takes
    int fileFd = -1;
};

} // namespace brisel
