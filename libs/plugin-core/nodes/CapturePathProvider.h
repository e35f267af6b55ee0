#pragma once
// Where a capture node writes its next file: a function answering the path of a new file each time,
// called on the node's writer thread when a take's first frames reach it (so it must be safe to call
// there). The processor's answers a new file in the user-audio folder; an empty one means "write nothing".
// A node destroyed with a take still open (its runtime rebuilt, or the node collected) finishes that take
// and hands the take's report to the report sink, since no later pump of its own will raise the event.

#include <elem/Value.h>

#include <filesystem>
#include <functional>
#include <string>

namespace brisel {

using CapturePathProvider = std::function<std::filesystem::path()>;

struct CaptureReport {
    elem::js::Value source;   // the node's "name", undefined without one
    std::string filename;
    double durationMs;
};
// Called on the thread that destroys the node; an empty sink drops the report.
using CaptureReportSink = std::function<void(CaptureReport)>;

} // namespace brisel
