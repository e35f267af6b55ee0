#pragma once
// Reports of captures whose node was destroyed before it could raise them (its runtime rebuilt when the
// editor opened or the host prepared again), kept for the pump, which gives them to the page or, when no
// page exists, to the log. Any thread may push; the pump takes them on the message thread.

#include "../nodes/CapturePathProvider.h"

#include <mutex>
#include <utility>
#include <vector>

namespace brisel {

class CaptureReports {
public:
    void push(CaptureReport report) {
        std::lock_guard lock(mutex);
        reports.push_back(std::move(report));
    }
    std::vector<CaptureReport> takeAll() {
        std::lock_guard lock(mutex);
        return std::exchange(reports, {});
    }
    CaptureReportSink sink() {
        return [this](CaptureReport report) { push(std::move(report)); };
    }

private:
    std::mutex mutex;
    std::vector<CaptureReport> reports;
};

} // namespace brisel
