/*
 * Turns an updater state into text in two forms: JSON for the event handler and a readable form
 * for logs. Each form has a visitor with one overload per state, so a state added to the variant
 * needs an overload in both. The JSON carries the download URL whole, while the readable form
 * shortens it; json_for_log does the same shortening for JSON that is already written.
 */
#include "UpdaterState.h"

#include "service-core/common/DebugFormat.h"
#include "service-core/common/UrlForLog.h"
#include "service-core/common/Utf8.h"

#include <nlohmann/json.hpp>

namespace updater {
namespace {

using Json = nlohmann::ordered_json;
using service_core::DebugStruct;
using service_core::debug_quoted;

// Fills the object that to_json created. The ordered JSON type keeps keys as they are inserted, so
// "state" comes first in each report.
struct JsonWriter {
    Json& out;
    // An overload has no way to return a failure, so it is noted here and to_json checks it after
    // the visit.
    bool path_ok = true;

    void path(const char* name, const std::filesystem::path& value) {
        // A path is refused, not repaired: with a byte replaced it would name a different file.
        if (!service_core::is_valid_utf8(value.native()))
            path_ok = false;
        else
            out[name] = value.native();
    }

    void operator()(const states::Idle&) { out["state"] = "idle"; }
    void operator()(const states::UpToDate&) { out["state"] = "up_to_date"; }
    void operator()(const states::Checking& s) {
        out["state"] = "checking";
        out["manual"] = s.manual;
    }
    void operator()(const states::ReadyToDownload& s) {
        out["state"] = "ready_to_download";
        out["version"] = s.version;
        out["url"] = s.url.text();
    }
    void operator()(const states::Downloading& s) {
        out["state"] = "downloading";
        out["version"] = s.version;
        out["url"] = s.url.text();
        out["downloaded_bytes"] = s.downloaded_bytes;
        out["total_bytes"] = s.total_bytes;
        path("path", s.path);
    }
    void operator()(const states::ReadyToInstall& s) {
        out["state"] = "ready_to_install";
        out["version"] = s.version;
        path("path", s.path);
    }
    void operator()(const states::Installing& s) {
        out["state"] = "installing";
        out["version"] = s.version;
        path("path", s.path);
    }
    void operator()(const states::ReadyToRelaunch& s) {
        out["state"] = "ready_to_relaunch";
        out["version"] = s.version;
    }
    void operator()(const states::Error& s) {
        out["state"] = "error";
        out["message"] = s.message;
    }
};

// The readable form goes to logs: without the URL's user information, query and fragment.
std::string debug_url(const service_core::Url& url) { return "Url { " + debug_quoted(service_core::url_for_log(url.text())) + " }"; }
std::string debug_path(const std::filesystem::path& path) { return debug_quoted(path.native()); }

// Texts and paths pass through debug_quoted and URLs through debug_url, so a new field should take
// the same way into the log.
struct DebugWriter {
    std::string operator()(const states::Idle&) const { return "Idle"; }
    std::string operator()(const states::UpToDate&) const { return "UpToDate"; }
    std::string operator()(const states::Checking& s) const {
        return DebugStruct("Checking").field("manual", s.manual ? "true" : "false").finish();
    }
    std::string operator()(const states::ReadyToDownload& s) const {
        return DebugStruct("ReadyToDownload").field("version", debug_quoted(s.version)).field("url", debug_url(s.url)).finish();
    }
    std::string operator()(const states::Downloading& s) const {
        return DebugStruct("Downloading")
            .field("version", debug_quoted(s.version))
            .field("url", debug_url(s.url))
            .field("downloaded_bytes", std::to_string(s.downloaded_bytes))
            .field("total_bytes", std::to_string(s.total_bytes))
            .field("path", debug_path(s.path))
            .finish();
    }
    std::string operator()(const states::ReadyToInstall& s) const {
        return DebugStruct("ReadyToInstall").field("version", debug_quoted(s.version)).field("path", debug_path(s.path)).finish();
    }
    std::string operator()(const states::Installing& s) const {
        return DebugStruct("Installing").field("version", debug_quoted(s.version)).field("path", debug_path(s.path)).finish();
    }
    std::string operator()(const states::ReadyToRelaunch& s) const {
        return DebugStruct("ReadyToRelaunch").field("version", debug_quoted(s.version)).finish();
    }
    std::string operator()(const states::Error& s) const {
        return DebugStruct("Error").field("message", debug_quoted(s.message)).finish();
    }
};

} // namespace

service_core::Expected<std::string> to_json(const UpdaterState& state) {
    Json out = Json::object();
    JsonWriter writer { out };
    // The writer is passed as an lvalue, so the path_ok set during the visit is the one tested
    // next.
    std::visit(writer, state);
    if (!writer.path_ok)
        return service_core::Error(invalid_utf8_path);
    // Texts other than paths come from the service and the plug-in: bytes that are not UTF-8 are replaced
    // rather than failing the report.
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string debug_string(const UpdaterState& state) { return std::visit(DebugWriter {}, state); }

// Takes JSON text such as to_json returns and cuts its "url" down to what may be logged: one
// ending in "?key=abc" loses that part. Other members keep their values.
std::string json_for_log(std::string_view state_json) {
    // The last argument turns exceptions off, so unreadable text gives a discarded value, which is
    // not an object.
    auto parsed = Json::parse(state_json, nullptr, false);
    // Text that is not a JSON object, be it broken or an array, is returned unchanged.
    if (!parsed.is_object())
        return std::string(state_json);
    // States without a URL, such as idle, have no such member, and a "url" that is not a string is
    // left alone because get<std::string> would throw.
    if (const auto url = parsed.find("url"); url != parsed.end() && url->is_string())
        *url = service_core::url_for_log(url->get<std::string>());
    return parsed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace updater
