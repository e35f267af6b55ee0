/*
 * Plays the service through a whole update. The list names plug-in 7, the location request for
 * that id answers with an address under /files/ on the same server, and that route packs an
 * archive afresh for each request and sends it as `body` says. The handlers run on server threads:
 * counters and flags are atomic and the recorded strings have a mutex, but the other fields are
 * plain, so a test sets them before the request that reads them. `released` ends the waits inside
 * handlers once the test is over.
 */
#pragma once
// The service stand-in for the updater: a local HTTPS server (its own test authority, trusted through
// the updater's settings) that serves the plug-in list, the installer location and the installer archive,
// each in a way the test chooses, and counts what it was asked.

#include "../../service-core/support/TempDir.h"
#include "../../service-core/support/TestArchive.h"
#include "../../service-core/support/TestBundle.h"
#include "../../service-core/support/TestServer.h"

#include <plugin-core/updater/UpdaterConfig.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace updater::testing {

using namespace std::chrono_literals;

// Builds the plist that goes into the archive as well as the text that tests compare with the
// installed file, so both sides match byte for byte when the version is the same.
inline std::string bundle_plist(const std::string& version) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
           "<key>CFBundleName</key><string>Brisel Pellix</string>"
           "<key>CFBundleIdentifier</key><string>com.brisel.pellix</string>"
           "<key>CFBundleShortVersionString</key><string>" + version + "</string></dict></plist>";
}

// A clock the test moves by hand.
class ManualClock final : public UpdaterClock {
public:
    std::chrono::steady_clock::time_point now() const override {
        std::lock_guard lock(mutex);
        return current;
    }
    // advance() wakes nobody, so a waiting thread has to look at now() again by itself. A short
    // limit keeps the delay after a jump small.
    std::chrono::milliseconds longest_wait() const override { return 5ms; }
    void advance(std::chrono::steady_clock::duration by) {
        std::lock_guard lock(mutex);
        current += by;
    }

private:
    mutable std::mutex mutex;
    // Starts at the clock's epoch; only the differences made by advance() matter.
    std::chrono::steady_clock::time_point current {};
};

class UpdateService {
public:
    // paced: the first half, then the rest once `paced_until` holds (or after 15 s); trickle: a byte
    // every 50 ms (bounded by the test's end).
    enum class Body { whole, missing, cut, paced, trickle };

    std::string latest_version = "0.5.0";
    std::string plugin_list_override;      // served instead of the list when not empty
    std::atomic<bool> hold_list { false };   // the list request waits until released (bounded)
    std::string installer_name = "Brisel-Pellix-0.5.0.tar.gz";   // may end in a query and a fragment
    std::string installer_user_info;   // "user:password@" in the installer's address when not empty
    std::string archived_version = "0.5.0";
    Body body = Body::whole;
    std::function<bool()> paced_until;
    // The installer's entries instead of the instrument's bundle of `archived_version`.
    std::vector<service_core::testing::EntrySpec> archive_entries;

    // Both counters rise as soon as a request arrives, so a list request that is being held is
    // already counted.
    std::atomic<int> list_requests { 0 };
    std::atomic<int> installer_requests { 0 };

    // public_host: the name the installer's address carries (the server's own address when empty); with
    // the two arguments the server answers for the service's host names on that port.
    explicit UpdateService(std::string public_host = {}, int port = 0)
        : server(public_host.empty() ? std::vector<std::string> {} : service_host_names(), port), public_host(std::move(public_host)) {
        server.routes().Get("/v3/plugins/mine", [this](const httplib::Request& request, httplib::Response& response) {
            ++list_requests;
            {
                // The lock ends with this block, before the wait below; otherwise authorization()
                // would block for as long as the list is held.
                std::lock_guard lock(mutex);
                last_authorization = request.get_header_value("Authorization");
            }
            // Ends after 200 rounds of 10 ms, about 2 s, even if the test never lets go. Tests
            // that hold the list choose their own limits below that.
            for (int i = 0; i < 200 && hold_list && !released; ++i)
                std::this_thread::sleep_for(10ms);
            response.set_content(plugin_list_override.empty() ? plugin_list() : plugin_list_override, "application/json");
        });
        // The 7 is the id that plugin_list() gives the right entry. A runner that picked the entry
        // with id 3 would find no route here.
        server.routes().Get("/v3/plugins/7/installer", [this](const httplib::Request& request, httplib::Response& response) {
            ++installer_requests;
            {
                std::lock_guard lock(mutex);
                installer_platform = request.get_param_value("platform");
            }
            response.set_content("{\"url\":\"" + installer_url() + "\"}", "application/json");
        });
        // Matches any name, even an empty one, and never looks at it, so installer_name can take
        // odd forms while the same archive is served.
        server.routes().Get("/files/(.*)", [this](const httplib::Request&, httplib::Response& response) {
            serve_installer(response);
        });
        // Comes last, so that all routes are in place before the first request can arrive.
        server.start();
    }
    // The body runs before any member is destroyed, so handlers that wait or trickle see the flag
    // and finish early while the server is still there.
    ~UpdateService() { released = true; }

    std::string installer_url() const {
        return "https://" + installer_user_info + (public_host.empty() ? server.host() : public_host) + "/files/" + installer_name;
    }

    // The names the plug-in's built-in settings send requests to.
    static std::vector<std::string> service_host_names() {
        const service_core::client::ApiHosts hosts;
        return { hosts.production_api, hosts.staging_api, hosts.production_graphql, hosts.staging_graphql };
    }
    const service_core::testing::TestServer& https() const { return server; }

    std::string plugin_list() const {
        // The wrong choices are given higher versions: the entry with id 3 differs from the right
        // one only in the case of its name and offers 9.0.0, and darwin offers 9.9.9. A runner
        // that took either would announce a version other than latest_version.
        return R"({"plugins":[{"id":3,"display_name":"pellix plugin","manufacturer":{"name":"Brisel"},
           "latest_versions":{"linux":"9.0.0"},"install_details":{},"is_brisel":true},
          {"id":7,"display_name":"Pellix Plugin","manufacturer":{"name":"Brisel"},
           "latest_versions":{"darwin":"9.9.9","linux":")" + latest_version + R"("},
           "install_details":{"linux":[{"filename":"Brisel Pellix.vst3","bundle_identifier":"com.brisel.pellix"},
                                       {"filename":"Brisel Pellix.clap"}]},"is_brisel":true}]})";
    }

    // Points every path into the given home, so a test touches neither the user's plug-ins nor
    // their data. The running version 0.4.0 lies below the default latest_version of 0.5.0, so a
    // check finds an update unless the test changes one of them.
    UpdaterConfig config(const std::filesystem::path& home) const {
        UpdaterConfig config;
        config.current_version = "0.4.0";
        config.api_env = 0;
        config.app_name = "Brisel Plugin Pellix";
        config.installer_dir = (home / "data" / "installer").string();
        config.settings.service = server.settings();
        config.settings.plugin_folder = home / ".vst3";
        config.settings.auth_update_wait = 2s;
        return config;
    }

    std::string authorization() {
        std::lock_guard lock(mutex);
        return last_authorization;
    }
    std::string platform() {
        std::lock_guard lock(mutex);
        return installer_platform;
    }
    // Works in one direction only, as nothing sets the flag back. It frees a held list, ends the
    // pause of a paced body and breaks off a trickling one.
    void release() { released = true; }

private:
    std::string archive_bytes() {
        // Modes as careless packing leaves them; what is installed gets its own.
        const std::vector<service_core::testing::EntrySpec> bundle {
            { "Brisel Pellix.vst3/Contents/Info.plist", AE_IFREG, 0666, bundle_plist(archived_version) },
            { "Brisel Pellix.vst3/Contents/x86_64-linux/Brisel Pellix.so", AE_IFREG, 0777,
              service_core::testing::elf_shared_object(300000) },
        };
        const auto file = service_core::testing::write_archive(dir.path() / "installer.tar.gz", false,
                                                               archive_entries.empty() ? bundle : archive_entries);
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    void serve_installer(httplib::Response& response) {
        // Shared because httplib calls the content providers after this function has returned;
        // each lambda keeps the bytes alive through its own copy of the pointer.
        auto bytes = std::make_shared<std::string>(archive_bytes());
        switch (body) {
        case Body::whole:
            response.set_content(*bytes, "application/gzip");
            return;
        case Body::missing:
            response.status = 404;
            response.set_content("no such installer", "text/plain");
            return;
        case Body::cut:
            // The whole size is announced but only half is sent. With 1000 bytes, the first call
            // sends 500; the next comes with offset 500 and returns false, which breaks the
            // connection off and leaves the client short of the promised length.
            response.set_content_provider(bytes->size(), "application/gzip",
                                          [bytes](size_t offset, size_t, httplib::DataSink& sink) {
                                              if (offset >= bytes->size() / 2)
                                                  return false;
                                              sink.write(bytes->data() + offset, bytes->size() / 2 - offset);
                                              return true;
                                          });
            return;
        case Body::trickle:
            response.set_content_provider(bytes->size(), "application/gzip",
                                          [this, bytes](size_t offset, size_t, httplib::DataSink& sink) {
                                              if (released)
                                                  return false;
                                              std::this_thread::sleep_for(50ms);
                                              sink.write(bytes->data() + offset, 1);
                                              return true;
                                          });
            return;
        case Body::paced:
            response.set_content_provider(bytes->size(), "application/gzip",
                                          [this, bytes](size_t offset, size_t, httplib::DataSink& sink) {
                                              // With 1001 bytes, half is 500: the first call sends
                                              // bytes 0 to 499 without delay, and the second
                                              // starts at offset 500, waits, and sends the
                                              // remaining 501. Without a paced_until the wait
                                              // lasts until the release or the full 15 s.
                                              const size_t half = bytes->size() / 2;
                                              if (offset >= half)
                                                  for (int i = 0; i < 1500 && !released && !(paced_until && paced_until()); ++i)
                                                      std::this_thread::sleep_for(10ms);
                                              const size_t end = offset < half ? half : bytes->size();
                                              sink.write(bytes->data() + offset, end - offset);
                                              return true;
                                          });
            return;
        }
    }

    // Declared before the server and so destroyed after it, since handlers write the archive here.
    service_core::testing::TempDir dir;
    // Must stay above public_host. Members are initialized in the order of declaration, and the
    // constructor tests its public_host argument for this member before the argument is moved into
    // the next one.
    service_core::testing::TestServer server;
    std::string public_host;
    // Guards the two strings below, which server threads write and the test reads.
    std::mutex mutex;
    std::string last_authorization;
    std::string installer_platform;
    std::atomic<bool> released { false };
};

} // namespace updater::testing
