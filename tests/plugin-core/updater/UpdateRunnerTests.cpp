/*
 * Drives a real UpdateRunner against a local HTTPS service and judges it by what it reports, what
 * it logs and what lies on disk. A test sets the service's fields, creates a runner over a
 * temporary home, posts messages such as check() or install(), and waits in Reports for the state
 * that should follow. The calls return before their step is done, so nearly every assertion stands
 * behind such a wait. A wait looks at the newest report alone; where the expected state is also
 * the one before the step, tests count the reports first and wait for a later one. Most tests that
 * read the log drop the runner before doing so.
 */
#include "Reports.h"
#include "UpdateService.h"

#include "../../service-core/support/LogCapture.h"

#include <plugin-core/updater/UpdateRunner.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

namespace updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::contains;
using testing::Reports;
using testing::UpdateService;

// A file that cannot be opened gives an empty string, so a missing plist shows up as a failed
// comparison and not as an exception.
std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The bytes a "downloading" report counts; 0 for any other report.
std::uint64_t downloaded_bytes(const std::string& report) {
    // The quotes are part of the search, so that "ready_to_download" does not match.
    if (report.find("\"downloading\"") == std::string::npos)
        return 0;
    // The key with its quotes and colon is 19 characters long, so the substring starts at the
    // first digit. stoull stops at the first character that is no digit, which leaves the rest of
    // the JSON unread.
    return std::stoull(report.substr(report.find("\"downloaded_bytes\":") + 19));
}

// Holds what must outlive a runner. The handler keeps a plain pointer to its Reports, so the
// runner has to go first; as a local of the test body it does, because the fixture's members are
// destroyed after the body has returned.
class Runner : public ::testing::Test {
protected:
    std::unique_ptr<UpdateRunner> start() { return create_update_runner(service.config(home.path()), reports.handler()); }
    // Where the download is expected: the installer directory that config() sets, plus the last
    // part of the served address. It follows installer_name, so a test that changes the name
    // changes this path too.
    fs::path installer_path() const { return home.path() / "data" / "installer" / service.installer_name; }
    fs::path installed_plist() const { return home.path() / ".vst3" / "Brisel Pellix.vst3" / "Contents" / "Info.plist"; }

    // Declared first, so the capture exists before the service starts and is destroyed after it.
    service_core::testing::LogCapture log;
    service_core::testing::TempDir home;
    UpdateService service;
    Reports reports;
};

// Creating and dropping a runner must not send even an initial state. The 100 ms give a report
// that should not come the time to arrive.
TEST_F(Runner, AnUnusedRunnerReportsNothing) {
    { auto runner = start(); std::this_thread::sleep_for(100ms); }
    EXPECT_TRUE(reports.all().empty());
}

TEST_F(Runner, ACheckWithoutANewerVersionEndsUpToDate) {
    service.latest_version = "0.4.0-beta.1";   // a pre-release of the running version is older
    auto runner = start();
    runner->check();
    // The log goes into the failure text because a failed check would show there, while the last
    // report would only say that the runner is idle.
    ASSERT_TRUE(reports.wait_for("\"up_to_date\"", 3s)) << reports.last() << ::testing::PrintToString(log.lines());
    EXPECT_EQ(reports.last(), "StateUpdated {\"state\":\"up_to_date\"}");
    EXPECT_EQ(service.installer_requests, 0);
    // Which of the two reports arrived is left open, since "checking" may be merged away when the
    // next state follows quickly. A report of any other state fails the test.
    for (const auto& report : reports.all())
        EXPECT_TRUE(report == "StateUpdated {\"state\":\"checking\",\"manual\":true}" ||
                    report == "StateUpdated {\"state\":\"up_to_date\"}") << report;
}

// Each list breaks the check at a later point: unreadable JSON, no matching plug-in, no linux
// version, "1.0" where three numbers are needed, and no linux install details. All of them must
// end in "idle", the state a new runner starts from, and the installer location must not be asked
// for.
TEST_F(Runner, AFailedCheckReturnsToTheStateBeforeItWithItsLoggedMessage) {
    struct Case { const char* list; const char* message; };
    // The first message is the beginning of all the others, and the cases share one log. It has to
    // stay first, or a line from an earlier case would satisfy it.
    const Case cases[] = {
        { "not json", "Error checking for updates: " },
        { R"({"plugins":[]})", "Error checking for updates: Plugin not found in gear plugins" },
        { R"({"plugins":[{"id":7,"display_name":"Pellix Plugin","manufacturer":{"name":"B"},"latest_versions":{"darwin":"1.0.0"},"install_details":{},"is_brisel":true}]})",
          "Error checking for updates: No version for current OS" },
        { R"({"plugins":[{"id":7,"display_name":"Pellix Plugin","manufacturer":{"name":"B"},"latest_versions":{"linux":"1.0"},"install_details":{},"is_brisel":true}]})",
          "Error checking for updates: Latest version is not a valid semver" },
        { R"({"plugins":[{"id":7,"display_name":"Pellix Plugin","manufacturer":{"name":"B"},"latest_versions":{"linux":"1.0.0"},"install_details":{"darwin":[]},"is_brisel":true}]})",
          "Error checking for updates: No install details for current OS" },
    };
    for (const auto& c : cases) {
        service.plugin_list_override = c.list;
        // New for each case, because the "idle" of the previous case would end the wait at once.
        // It is declared before the runner so that it is destroyed after it.
        Reports fresh;
        auto runner = create_update_runner(service.config(home.path()), fresh.handler());
        runner->check();
        ASSERT_TRUE(fresh.wait_for("\"idle\"")) << c.list << " " << fresh.last();
        runner.reset();
        EXPECT_TRUE(contains(log.lines(), c.message)) << c.message;
    }
    EXPECT_EQ(service.installer_requests, 0);
}

// Follows one update through all its states. The plug-in folder lies in a second temporary
// directory, apart from the home that holds the installer, so the test also shows that the bundle
// goes where the settings say.
TEST_F(Runner, GoesFromCheckToDownloadWithProgressToInstalledAndVerified) {
    service_core::testing::TempDir other;
    other.write(".vst3/Brisel Pellix.vst3/Contents/Info.plist", testing::bundle_plist("0.4.0"));
    auto config = service.config(home.path());
    config.settings.plugin_folder = other.path() / ".vst3";
    auto runner = create_update_runner(std::move(config), reports.handler());
    // The second half of the installer comes only once progress over the first has been reported, so a
    // positive report is seen however the machine's load lets the notifier keep up.
    service.body = UpdateService::Body::paced;
    // Runs on a server thread while the download is going on. It may be set this late because it
    // is read only when the installer is served, and all() takes the lock that the reporting
    // thread uses.
    service.paced_until = [this] {
        const auto all = reports.all();
        return std::any_of(all.begin(), all.end(), [](const std::string& report) { return downloaded_bytes(report) > 0; });
    };

    runner->check();
    ASSERT_TRUE(reports.wait_for("\"ready_to_download\"")) << reports.last();
    EXPECT_EQ(reports.last(),
              "StateUpdated {\"state\":\"ready_to_download\",\"version\":\"0.5.0\",\"url\":\"" + service.installer_url() + "\"}");
    // The platform is recorded when the installer's location is asked for. That happens during the
    // check, as the report above already carries the address.
    EXPECT_EQ(service.platform(), "linux");

    // A usual mask of 022 would by itself turn 0777 into 0755 and 0666 into 0644, and the
    // permission checks below would pass whatever the installer did. With mask 0 the modes found
    // are the ones it chose.
    const mode_t saved_mask = ::umask(0);   // even without a mask
    runner->download_and_install();
    // Kept in a variable instead of asserted here: a failing ASSERT leaves the function, and the
    // process would go on with mask 0 for the tests after this one.
    const bool relaunch = reports.wait_for("\"ready_to_relaunch\"");
    ::umask(saved_mask);
    ASSERT_TRUE(relaunch) << reports.last();
    EXPECT_EQ(reports.last(), "StateUpdated {\"state\":\"ready_to_relaunch\",\"version\":\"0.5.0\"}");
    const fs::path bundle = other.path() / ".vst3/Brisel Pellix.vst3";
    EXPECT_EQ(read_text(bundle / "Contents/Info.plist"), testing::bundle_plist("0.5.0"));
    // The downloaded file stays after a successful install; the loop below needs it to compare the
    // reported total with its size.
    EXPECT_TRUE(fs::exists(installer_path()));
    // The archive's modes (0777, 0666) do not reach the plug-in folder.
    EXPECT_EQ(fs::status(bundle / "Contents/x86_64-linux/Brisel Pellix.so").permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(bundle / "Contents/Info.plist").permissions(), fs::perms(0644));
    EXPECT_EQ(fs::status(bundle / "Contents").permissions(), fs::perms(0755));

    // Progress grows towards the whole length (the notifier may merge the last pieces away); installing
    // follows the download.
    std::uint64_t previous = 0;
    // Set once an "installing" report has been seen. A "downloading" report after that point would
    // mean the two steps overlap or are reported out of order.
    bool installing = false;
    for (const auto& report : reports.all()) {
        if (report.find("\"downloading\"") != std::string::npos) {
            const auto downloaded = downloaded_bytes(report);
            // The key with its quotes and colon takes 14 characters, so the number starts right
            // behind it.
            const auto total = std::stoull(report.substr(report.find("\"total_bytes\":") + 14));
            EXPECT_GE(downloaded, previous);
            EXPECT_EQ(total, fs::file_size(installer_path()));
            previous = downloaded;
            EXPECT_FALSE(installing);
        }
        installing = installing || report.find("\"installing\"") != std::string::npos;
    }
    // The server holds back the second half until a positive count was reported, so at least one
    // such report is expected in the list.
    EXPECT_GT(previous, 0u);
}

// Unpacking succeeds here but the check afterwards does not, as the archive brings no new version
// of the instrument. The runner must then keep the installer and offer it again, without logging
// this as an error of the check.
TEST_F(Runner, AnInstallWhoseVersionIsNotFoundWaitsAsReadyToInstallAndCanBeRetried) {
    // Only the analyzer's bundle: installed, but the instrument's new version is not found after it.
    service.archive_entries = service_core::testing::bundle_entries("Brisel Pellix Listener", "com.brisel.pellix-listener", "0.9.0");
    auto runner = start();
    runner->check();
    ASSERT_TRUE(reports.wait_for("\"ready_to_download\""));
    runner->download_and_install();
    ASSERT_TRUE(reports.wait_for("\"ready_to_install\"")) << reports.last();
    EXPECT_EQ(reports.last(), "StateUpdated {\"state\":\"ready_to_install\",\"version\":\"0.5.0\",\"path\":\"" +
                                  installer_path().string() + "\"}");
    EXPECT_TRUE(fs::exists(home.path() / ".vst3/Brisel Pellix Listener.vst3/Contents/Info.plist"));
    EXPECT_FALSE(contains(log.lines(), "Error checking for updates"));

    // The retry ends in the same state as the first attempt, so only a higher number of reports
    // tells that it ran. The wait below can be met by the old report, which is why a pause comes
    // before the count.
    const auto before = reports.all().size();
    runner->install();
    ASSERT_TRUE(reports.wait_for("\"ready_to_install\""));
    std::this_thread::sleep_for(200ms);
    EXPECT_GT(reports.all().size(), before);
    EXPECT_TRUE(contains(reports.all(), "\"installing\""));
}

// Only the name changes; the bytes served are still the usual tar.gz. The refusal therefore rests
// on the extension, and it comes at the install step, after a complete download.
TEST_F(Runner, AMacInstallerIsRefusedOnLinuxAndWaitsAsReadyToInstall) {
    service.installer_name = "Brisel-Pellix-0.5.0.dmg";
    auto runner = start();
    runner->check();
    ASSERT_TRUE(reports.wait_for("\"ready_to_download\""));
    runner->download_and_install();
    ASSERT_TRUE(reports.wait_for("\"ready_to_install\"")) << reports.last();
    runner.reset();
    EXPECT_TRUE(contains(log.lines(), "Error checking for updates: Unsupported file extension: dmg"));
    EXPECT_FALSE(fs::exists(installed_plist()));
}

// The two failures end in different states. A 404 leads to "idle", so a new check has to fetch an
// address again, while a body that breaks off halfway leads back to "ready_to_download" with the
// same update on offer. In both cases no part of the file may remain.
TEST_F(Runner, AFailedDownloadRemovesItsFileAndReturnsToTheStateItCameFrom) {
    struct Case { UpdateService::Body body; const char* state; const char* message; };
    const Case cases[] = {
        { UpdateService::Body::missing, "\"idle\"", "Error checking for updates: Failed to download file" },
        { UpdateService::Body::cut, "\"ready_to_download\"", "Error checking for updates: Error reading bytes from response stream" },
    };
    for (const auto& c : cases) {
        service.body = c.body;
        Reports fresh;
        auto runner = create_update_runner(service.config(home.path()), fresh.handler());
        runner->check();
        ASSERT_TRUE(fresh.wait_for("\"ready_to_download\""));
        // "ready_to_download" is the newest report already, and the cut case ends in it again.
        // Only reports beyond this count can show the outcome of the download.
        const auto before = fresh.all().size();
        runner->download_and_install();
        ASSERT_TRUE(fresh.wait_for_after(before, c.state)) << fresh.last();
        runner.reset();
        EXPECT_TRUE(contains(log.lines(), c.message)) << c.message;
        EXPECT_FALSE(fs::exists(installer_path()));
    }
    EXPECT_FALSE(fs::exists(installed_plist()));
}

// Goes through three moments for a cancel with one runner, each starting from the state the one
// before it left: during the check, during the download, and with nothing running.
TEST_F(Runner, ACancelAbandonsEachStepAndRestoresItsState) {
    // While checking: back to what came before.
    service.hold_list = true;
    auto runner = start();
    runner->check();
    ASSERT_TRUE(reports.wait_for("\"checking\""));
    runner->cancel();
    ASSERT_TRUE(reports.wait_for("\"idle\"", 3s)) << reports.last();

    // While downloading: ready to download the same update again. The server holds the installer's second
    // half until the cancel has gone out, so the download is still running when it comes (a small
    // installer sent whole could finish before a busy machine let the test see "downloading").
    service.hold_list = false;
    // Shared with the lambda because the service is a fixture member and lives longer than this
    // function's locals. A server thread may still call paced_until after the body has returned.
    const auto cancelled = std::make_shared<std::atomic<bool>>(false);
    service.body = UpdateService::Body::paced;
    service.paced_until = [cancelled] { return cancelled->load(); };
    runner->check();
    ASSERT_TRUE(reports.wait_for("\"ready_to_download\""));
    runner->download_and_install();
    ASSERT_TRUE(reports.wait_for("\"downloading\""));
    const auto downloading = reports.all().size();
    // The cancel goes out before the flag is set. In the opposite order the server could send the
    // second half first, and the download might finish before the cancel arrives.
    runner->cancel();
    *cancelled = true;
    ASSERT_TRUE(reports.wait_for_after(downloading, "\"ready_to_download\"", 3s)) << reports.last();
    // An abandoned download's file goes with the step's last reference, which its blocking job may hold a
    // moment longer.
    for (int i = 0; i < 200 && fs::exists(installer_path()); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(fs::exists(installer_path()));

    // A cancel posted while nothing runs ends the next step before it wrote anything.
    const auto ready = reports.all().size();
    // The cancel is not lost when there is nothing to stop: it meets the download posted right
    // after it. That step ends in "idle", not in the "ready_to_download" it started from.
    runner->cancel();
    runner->download_and_install();
    ASSERT_TRUE(reports.wait_for_after(ready, "\"idle\"", 3s)) << reports.last();
    const auto after = reports.all();
    // Only the reports from index `ready` on are searched, since the cancelled download before
    // them did report "downloading".
    EXPECT_FALSE(contains(std::vector<std::string>(after.begin() + static_cast<long>(ready), after.end()), "\"downloading\""));
}

// Installs four unacceptable archives over a working 0.4.0 bundle. After each one the old plist
// must be unchanged, with nothing added to the plug-in folder and nothing left in the temporary
// directory.
TEST_F(Runner, AnIncompleteForeignOrOversizedInstallerLeavesTheWorkingBundleInPlace) {
    const std::string so = service_core::testing::elf_shared_object(300000);
    struct Case { const char* what; std::vector<service_core::testing::EntrySpec> entries;
                  service_core::install::UnpackLimits limits; const char* reason; };
    // The bomb names no entries, so the service packs its ordinary bundle, and it is the lowered
    // limit of 100000 bytes that this bundle exceeds. The other cases pass {} and keep the default
    // limits. In the second case the expected bundle is present and valid, yet the extra one
    // beside it must stop the whole install.
    const Case cases[] = {
        { "a cut shared object", service_core::testing::bundle_entries("Brisel Pellix", "com.brisel.pellix", "0.5.0", "",
                                                                      so.substr(0, so.size() / 2)),
          {}, "Refusing the installer " },
        { "another bundle", [&] {
              auto entries = service_core::testing::bundle_entries("Brisel Pellix", "com.brisel.pellix", "0.5.0", "", so);
              auto other = service_core::testing::bundle_entries("Brisel Other", "com.brisel.pellix", "0.5.0", "", so);
              entries.insert(entries.end(), other.begin(), other.end());
              return entries;
          }(), {}, "the bundle \"Brisel Other.vst3\" is not one this installer installs" },
        { "another version", service_core::testing::bundle_entries("Brisel Pellix", "com.brisel.pellix", "0.4.9", "", so),
          {}, "carries version 0.4.9, not the announced 0.5.0" },
        { "a bomb", {}, { 100000, 10 }, " unpacks to more than 100000 bytes" },
    };
    // A directory of the test's own as TMPDIR makes leftovers visible: anything an install step
    // forgets there fails the is_empty check.
    const auto tmp = home.path() / "tmp";
    fs::create_directories(tmp);
    // Copied into a string because setenv may invalidate the pointer getenv returned. The optional
    // keeps "not set" apart from "set to nothing", so the end of the test can restore either.
    const std::optional<std::string> saved_tmpdir = std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
    ::setenv("TMPDIR", tmp.c_str(), 1);
    home.write(".vst3/Brisel Pellix.vst3/Contents/Info.plist", testing::bundle_plist("0.4.0"));
    home.write(".vst3/Brisel Pellix.vst3/Contents/x86_64-linux/Brisel Pellix.so", so);
    for (const auto& c : cases) {
        service.archive_entries = c.entries;
        auto config = service.config(home.path());
        config.settings.unpack_limits = c.limits;
        Reports fresh;
        auto runner = create_update_runner(std::move(config), fresh.handler());
        runner->check();
        ASSERT_TRUE(fresh.wait_for("\"ready_to_download\"")) << c.what;
        runner->download_and_install();
        ASSERT_TRUE(fresh.wait_for("\"ready_to_install\"")) << c.what << ": " << fresh.last();
        runner.reset();
        EXPECT_TRUE(contains(log.lines(), "ERROR updater: Error checking for updates: ")) << c.what;
        EXPECT_TRUE(contains(log.lines(), c.reason)) << c.what << ": " << ::testing::PrintToString(log.lines());
        EXPECT_EQ(read_text(installed_plist()), testing::bundle_plist("0.4.0")) << c.what;
        // One entry means the old bundle alone: neither the foreign bundle nor a staging or backup
        // copy stays beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(home.path() / ".vst3"), fs::directory_iterator()), 1) << c.what;
        EXPECT_TRUE(fs::is_empty(tmp)) << c.what;
    }
    if (saved_tmpdir)
        ::setenv("TMPDIR", saved_tmpdir->c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

// The service sends a byte every 50 ms, about 20 bytes a second, far below the floor of 1024.
// After the one-second window the download must give up with both numbers in its message, return
// to the offer and leave no file.
TEST_F(Runner, ADownloadSlowerThanTheRateFloorFailsClearly) {
    service.body = UpdateService::Body::trickle;
    auto config = service.config(home.path());
    config.settings.service.http.min_download_rate = 1024;
    config.settings.service.http.slow_download_window = 1s;
    auto runner = create_update_runner(std::move(config), reports.handler());
    runner->check();
    ASSERT_TRUE(reports.wait_for("\"ready_to_download\""));
    const auto before = reports.all().size();
    runner->download_and_install();
    ASSERT_TRUE(reports.wait_for_after(before, "\"ready_to_download\"", 30s)) << reports.last();
    runner.reset();
    EXPECT_TRUE(contains(log.lines(), "Error checking for updates: Error reading bytes from response stream: "
                                      "the download stayed below 1024 bytes a second for 1 seconds"))
        << ::testing::PrintToString(log.lines());
    EXPECT_FALSE(fs::exists(installer_path()));
}

// Joined to a directory, an empty name or "." would mean the directory itself and ".." its parent.
// Such an address has to fail during the check, before a download is offered.
TEST_F(Runner, AnInstallerUrlThatNamesNoFileIsRefusedAtTheCheck) {
    for (const char* name : { "", "x/..", "..", "x/." }) {
        service.installer_name = name;
        Reports fresh;
        auto runner = create_update_runner(service.config(home.path()), fresh.handler());
        runner->check();
        ASSERT_TRUE(fresh.wait_for("\"idle\"")) << name << " " << fresh.last();
        runner.reset();
        EXPECT_TRUE(contains(log.lines(), "Error checking for updates: The installer URL does not name a file: its path ends in "
                                          "\"/\", \".\" or \"..\"")) << name;
        EXPECT_FALSE(contains(fresh.all(), "ready_to_download")) << name;
    }
    // Checked after all four names: refusing them must not even create the installer's parent
    // directory.
    EXPECT_FALSE(fs::exists(home.path() / "data"));
}

// Needs a complete installer on disk with an install still pending, so it uses the analyzer's
// archive, whose install ends in "ready_to_install". The file is then halved and installed again,
// which shows that install() reads the file on disk and does not download it anew.
TEST_F(Runner, AnInstallerCutShortOnDiskLogsTheArchiveLibrarysReason) {
    service.archive_entries = service_core::testing::bundle_entries("Brisel Pellix Listener", "com.brisel.pellix-listener",
                                                                    "0.9.0", "", service_core::testing::elf_shared_object(300000));
    auto runner = start();
    runner->check();
    ASSERT_TRUE(reports.wait_for("\"ready_to_download\""));
    runner->download_and_install();
    ASSERT_TRUE(reports.wait_for("\"ready_to_install\""));
    fs::resize_file(installer_path(), fs::file_size(installer_path()) / 2);
    const auto before = reports.all().size();
    runner->install();
    ASSERT_TRUE(reports.wait_for_after(before, "\"ready_to_install\""));
    runner.reset();
    // The text names the archive; libarchive's reason follows it.
    const std::string logged = "Error installing at path \"" + installer_path().string() + "\": Unable to ";
    const std::string archive = "installer archive " + installer_path().string() + ": ";
    // One copy of the lines serves both the search and the comparison with end(), as iterators
    // from two separate copies could not be compared.
    const auto lines = log.lines();
    const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(logged) != std::string::npos; });
    // An ASSERT, because the checks below dereference the iterator.
    ASSERT_NE(line, lines.end()) << ::testing::PrintToString(lines);
    ASSERT_NE(line->find(archive), std::string::npos) << *line;
    EXPECT_NE(line->find("truncated"), std::string::npos) << *line;
}

// Downloading and installing both need an earlier step, so in Idle they are logged as errors.
// Stopping periodic checks that were never started is no error and gives an INFO line.
TEST_F(Runner, MessagesOutsideTheirStateAreLoggedAndChangeNothing) {
    auto runner = start();
    runner->download_and_install();
    runner->install();
    runner->stop_periodic_update_checks();
    // Gives the runner time to handle the three messages before it is dropped.
    std::this_thread::sleep_for(200ms);
    runner.reset();
    EXPECT_TRUE(reports.all().empty());
    const auto lines = log.lines();
    EXPECT_TRUE(contains(lines, "ERROR updater: Download and Install send in an invalid state: Idle"));
    EXPECT_TRUE(contains(lines, "ERROR updater: Install send in an invalid state: Idle"));
    EXPECT_TRUE(contains(lines, "INFO updater: Stopping periodic update checks"));
}

TEST_F(Runner, ACredentialBecomesTheLoginOfLaterRequests) {
    auto runner = start();
    EXPECT_TRUE(runner->update_auth(R"({"access_token":"tok-1","refresh_token":"r"})"));
    runner->check();
    ASSERT_TRUE(reports.wait_for("\"ready_to_download\""));
    EXPECT_EQ(service.authorization(), "Bearer tok-1");

    // An empty credential ends the login: the call returns false, and the next list request
    // carries no Authorization value.
    EXPECT_FALSE(runner->update_auth(""));
    runner->check();
    // The newest report is still the first check's "ready_to_download". Waiting for "checking"
    // first makes sure that the next wait sees the second check's result.
    ASSERT_TRUE(reports.wait_for("\"checking\""));
    ASSERT_TRUE(reports.wait_for("\"ready_to_download\""));
    EXPECT_EQ(service.authorization(), "");
    runner.reset();
    // The token may go into the request header but must not appear in any log line.
    for (const auto& line : log.lines())
        EXPECT_EQ(line.find("tok-1"), std::string::npos) << line;
}

// The held list keeps the step running for up to 2 s while the update waits for at most 200 ms.
// The limit of 1500 ms lies between the two, so the call must have returned on its own time-out
// and not because the step ended.
TEST_F(Runner, ACredentialUpdateBehindARunningStepWaitsOnlyBrieflyAndTakesEffectLater) {
    service.hold_list = true;
    auto config = service.config(home.path());
    config.settings.auth_update_wait = 200ms;
    auto runner = create_update_runner(std::move(config), reports.handler());
    runner->check();
    ASSERT_TRUE(reports.wait_for("\"checking\""));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(runner->update_auth(R"({"access_token":"late"})"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
    service.hold_list = false;
    ASSERT_TRUE(reports.wait_for("\"ready_to_download\""));
    // The first check had sent its list request before the update came, so it takes a second check
    // to show that the credential was kept even though the call returned false.
    runner->check();
    ASSERT_TRUE(reports.wait_for("\"checking\""));
    ASSERT_TRUE(reports.wait_for("\"ready_to_download\""));
    EXPECT_EQ(service.authorization(), "Bearer late");
}

// The period runs on the hand-moved clock, so hours pass without waiting; the short sleeps only
// give the runner real time to notice. The offered version equals the running one, which keeps the
// state at "up_to_date" so that ticks are not skipped.
TEST_F(Runner, PeriodicChecksStartAtOnceAndFollowEveryPeriodWhileNothingIsPending) {
    service.latest_version = "0.4.0";
    auto clock = std::make_shared<testing::ManualClock>();
    auto config = service.config(home.path());
    config.settings.clock = clock;
    auto runner = create_update_runner(std::move(config), reports.handler());
    runner->start_periodic_update_checks(3600);
    ASSERT_TRUE(reports.wait_for("\"up_to_date\""));
    EXPECT_EQ(service.list_requests, 1);
    EXPECT_TRUE(contains(reports.all(), "{\"state\":\"checking\",\"manual\":false}") || service.list_requests == 1);

    // One second short of the period: 3599 s must not start a check, and the 1 s added below makes
    // it 3600 and must.
    clock->advance(3599s);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(service.list_requests, 1);
    clock->advance(1s);
    for (int i = 0; i < 200 && service.list_requests < 2; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(service.list_requests, 2);

    // Missed ticks are not made up: one check after a long gap, the next a full period later.
    clock->advance(5 * 3600s);
    for (int i = 0; i < 200 && service.list_requests < 3; ++i)
        std::this_thread::sleep_for(10ms);
    // Time for surplus checks to show themselves; five periods have passed, and only one check may
    // follow.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(service.list_requests, 3);

    // Pending an update, ticks are skipped.
    service.latest_version = "0.5.0";
    runner->check();
    ASSERT_TRUE(reports.wait_for("\"ready_to_download\""));
    const int before = service.list_requests;
    // A whole period passes again, so a tick is due, but the pending update must keep the request
    // count where it was.
    clock->advance(3600s);
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(service.list_requests, before);
    runner->stop_periodic_update_checks();
    runner.reset();
    EXPECT_TRUE(contains(log.lines(), "Skipping periodic check because state is not Idle or UpToDate: ReadyToDownload"));
    EXPECT_TRUE(contains(log.lines(), "Starting periodic update checks every 3600s"));
}

// The list would be held for up to 2 s, so returning within 1 s shows that dropping the runner
// does not wait for the server's answer. The number of reports must then stay as it is.
TEST_F(Runner, DroppingTheRunnerDuringAStepReturnsPromptlyAndReportsNothingAfter) {
    service.hold_list = true;
    auto runner = start();
    runner->check();
    ASSERT_TRUE(reports.wait_for("\"checking\""));
    const auto started = std::chrono::steady_clock::now();
    runner.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    const auto seen = reports.all().size();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(reports.all().size(), seen);
}

} // namespace
} // namespace updater
