#pragma once
// The rotating "log.txt" that every process sharing a data folder writes to (hosts that run each plug-in
// in a process of its own, several hosts at once). Each line is appended under an flock on the log's
// folder, which every process takes, after the file's real size has decided on rotation: no process
// rotates by a count of its own, so no line is lost and every rotated file holds a full maximum size.
// Rotated files are named and shifted as spdlog's rotating sink does (log.1.txt is the newest).
//
// The log never holds its caller up: only a regular file is opened (a FIFO, a device or a link put at the
// name is never opened for writing), and the folder lock is waited for only while those holding it go on
// writing; a holder that writes nothing for a moment (stopped, or stuck) is not waited for, and lines
// are then appended without the lock and without rotating until the lock is free again. A file that
// cannot be written is said once on standard error, and its lines are left out until the name leads to
// a file that can be written again.

#include <spdlog/sinks/base_sink.h>

#include <mutex>
#include <string>

namespace brisel {

class SharedLogFile final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Opens or creates folder + "/" + fileName (and the folder) for appending; throws spdlog::spdlog_ex
    // when it cannot, or when the name leads to something other than a regular file.
    SharedLogFile(const std::string& folder, const std::string& fileName, size_t maxFileSize, size_t maxFiles);
    ~SharedLogFile() override;

    SharedLogFile(const SharedLogFile&) = delete;
    SharedLogFile& operator=(const SharedLogFile&) = delete;

protected:
    void sink_it_(const spdlog::details::log_msg& message) override;
    void flush_() override {}   // every line is written through at once

private:
    enum class Lock { held, unsupported, stalled };
    class FolderLock;

    Lock lockFolder();
    bool openCurrent();       // false (said once) when the name leads to nothing this process may write
    bool reopenIfReplaced();  // the same, when the name no longer leads to the file this process has open
    bool rotate();
    bool append(const char* data, size_t size);
    void cannotWrite(const std::string& reason);

    std::string path;
    size_t maxFileSize;
    size_t maxFiles;
    int folderFd = -1;   // the lock every process takes
    int fileFd = -1;
    bool holderStalled = false;   // the last wait for the lock gave up; not waited for until it is free
    bool failureSaid = false;     // since the last line that was written in full
};

} // namespace brisel
