#pragma once
// Keeps the library's log records for the test to read: installed as the process-wide subscriber on
// first use and emptied by every capture.

#include <string>
#include <vector>

namespace service_core::testing {

class LogCapture {
public:
    LogCapture();   // starts with no records
    // Every record since the capture began, as "LEVEL target: message".
    std::vector<std::string> lines() const;
};

} // namespace service_core::testing
