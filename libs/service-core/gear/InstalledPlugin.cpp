#include "InstalledPlugin.h"

#include "service-core/common/DebugFormat.h"

namespace service_core::gear {
namespace {

std::string debug_time(const std::optional<std::chrono::system_clock::time_point>& time) {
    if (!time)
        return "None";
    using namespace std::chrono;
    const auto since_epoch = duration_cast<nanoseconds>(time->time_since_epoch());
    auto seconds = duration_cast<std::chrono::seconds>(since_epoch);
    auto nanos = since_epoch - seconds;
    if (nanos.count() < 0) {
        seconds -= std::chrono::seconds(1);
        nanos += std::chrono::seconds(1);
    }
    return "Some(" + DebugStruct("SystemTime")
                         .field("tv_sec", std::to_string(seconds.count()))
                         .field("tv_nsec", std::to_string(nanos.count()))
                         .finish() + ")";
}

} // namespace

std::string debug_string(const InstalledPlugin& plugin) {
    return DebugStruct("InstalledPlugin")
        .field("name", debug_quoted(plugin.name))
        .field("version", debug_quoted(plugin.version))
        .field("path", debug_quoted(plugin.path.native()))
        .field("modified_time", debug_time(plugin.modified_time))
        .finish();
}

std::string debug_string(const std::vector<InstalledPlugin>& plugins) {
    std::string text = "[";
    for (size_t i = 0; i < plugins.size(); ++i)
        text += (i ? ", " : "") + debug_string(plugins[i]);
    return text + "]";
}

} // namespace service_core::gear
