#include "Installer.h"

#include "BundleInstall.h"

#include "service-core/common/Process.h"
#include "service-core/common/Utf8.h"

#include <tracing/Tracing.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>

namespace service_core::install {
namespace {

namespace fs = std::filesystem;

constexpr const char* log_target = "service_core::install";

std::string raw_extension(const fs::path& path) {
    const std::string name = path.filename().native();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return {};
    return name.substr(dot + 1);
}

std::string lossy_text(const fs::path& path) {
    const std::string& bytes = path.native();
    std::string text;
    for (size_t i = 0; i < bytes.size();) {
        const size_t length = utf8_sequence_length(bytes, i);
        if (length == 0) {
            text += "\xEF\xBF\xBD";
            ++i;
        } else {
            text.append(bytes, i, length);
            i += length;
        }
    }
    return text;
}

bool is_archive_name(const std::string& lower_name) {
    return lower_name.ends_with(".tar.gz") || lower_name.ends_with(".tgz") || lower_name.ends_with(".zip");
}

std::string lower(std::string text) {
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

Expected<std::vector<fs::path>> list_entries(const std::string& folder) {
    std::vector<fs::path> entries;
    std::error_code failure;
    fs::directory_iterator it(folder, failure);
    if (failure)
        return Error("Unable to read disk image directory", os_error(failure.value()));
    for (; it != fs::directory_iterator(); it.increment(failure)) {
        if (failure)
            break;
        entries.push_back(it->path());
    }
    return entries;
}

// The .vst3 bundles at any depth below the folder, never entered, sorted by name (then path).
Expected<std::vector<fs::path>> find_bundles(const std::string& mount) {
    auto top = list_entries(mount);
    if (!top)
        return top.error();
    std::vector<fs::path> bundles;
    std::vector<fs::path> folders { fs::path(mount) };
    while (!folders.empty()) {
        const fs::path folder = folders.back();
        folders.pop_back();
        auto listed = list_entries(folder);
        if (!listed)
            continue;
        for (const auto& entry : *listed) {
            std::error_code ignored;
            if (!fs::is_directory(fs::symlink_status(entry, ignored)))
                continue;
            if (raw_extension(entry) == "vst3")
                bundles.push_back(entry);
            else
                folders.push_back(entry);
        }
    }
    std::sort(bundles.begin(), bundles.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename() != b.filename() ? a.filename() < b.filename() : a < b;
    });
    return bundles;
}

asio::awaitable<Expected<void>> run_tool(BlockingPool& pool, std::string program, std::vector<std::string> arguments) {
    auto running = run_captured(pool, program, std::move(arguments));
    auto output = co_await std::move(running);
    if (!output)
        co_return Error("Failed to execute " + program + " command", output.error());
    if (output->exit_code != 0)
        co_return Error(program + " command failed with exit code: " + std::to_string(output->exit_code));
    co_return Expected<void> {};
}

// The operating system's check that a package or application comes from the accepted signer.
// Takes its arguments by value: a coroutine outlives the temporaries of its call.
asio::awaitable<Expected<void>> check_installer_signature(BlockingPool& pool, fs::path path, std::string team_id) {
    const std::string text = lossy_text(path);
    if (team_id.empty())
        co_return Error("No accepted installer signer is set, so " + text + " is not installed");
    if (raw_extension(path) == "pkg") {
        std::vector<std::string> arguments { "--check-signature", text };
        auto checking = run_captured(pool, "pkgutil", std::move(arguments));
        auto output = co_await std::move(checking);
        if (!output)
            co_return Error("Failed to check the installer signature", output.error());
        if (output->exit_code != 0 || output->standard_output.find("(" + team_id + ")") == std::string::npos)
            co_return Error("The installer " + text + " is not signed by the accepted signer");
        co_return Expected<void> {};
    }
    std::vector<std::string> arguments { "--verify", "--deep", "--strict", "-R",
                                         "=anchor apple generic and certificate leaf[subject.OU] = \"" + team_id + "\"",
                                         text };
    auto checking = run_captured(pool, "codesign", std::move(arguments));
    auto output = co_await std::move(checking);
    if (!output)
        co_return Error("Failed to check the installer signature", output.error());
    if (output->exit_code != 0)
        co_return Error("The application " + text + " is not signed by the accepted signer");
    co_return Expected<void> {};
}

} // namespace

std::string lowercase_extension(const fs::path& path) { return lower(raw_extension(path)); }

asio::awaitable<Expected<void>> install_file(BlockingPool& pool, fs::path installer, InstallSettings settings) {
    std::fputs("Installing...\n", stdout);
    if (!is_valid_utf8(installer.native()))
        co_return Error(path_not_utf8);
    const std::string extension = lowercase_extension(installer);
#if defined(__APPLE__)
    // Coroutine calls are named before they are awaited: GCC 12 may destroy the temporaries of an awaited
    // call expression twice.
    if (extension == "dmg") {
        auto installing = install_dmg(pool, installer.native(), std::move(settings.signer_team_id));
        co_return co_await std::move(installing);
    }
    if (extension == "pkg") {
        auto installing = install_pkg(pool, installer.native(), true, std::move(settings.signer_team_id));
        co_return co_await std::move(installing);
    }
#else
    if (is_archive_name(lower(installer.filename().native()))) {
        auto installing = install_archive(pool, installer.native(), std::move(settings));
        co_return co_await std::move(installing);
    }
#endif
    co_return Error(unsupported_extension + extension);
}

asio::awaitable<Expected<void>> install_archive(BlockingPool& pool, std::string path, InstallSettings settings) {
    tracing::info(log_target, "Installing plug-ins from archive " + path);
    auto unpacking = DiskImage::unpack(pool, path, settings.unpack_limits);
    auto image = co_await std::move(unpacking);
    if (!image)
        co_return image.error();
    auto job = [mount = image->mount_point(), settings = std::move(settings), path](std::stop_token stop) -> Expected<void> {
        auto bundles = find_bundles(mount);
        if (!bundles)
            return bundles.error();
        if (bundles->empty())
            return Error("Could not find any .vst3 bundles in the installer " + path);
        for (size_t i = 0; i < bundles->size(); ++i) {
            const fs::path& bundle = (*bundles)[i];
            if (i > 0 && bundle.filename() == (*bundles)[i - 1].filename())
                return Error("Refusing the installer " + path + ": it holds the bundle \"" + bundle.filename().native() +
                             "\" twice");
            if (auto whole = check_bundle(bundle, settings.accepted_bundles); !whole) {
                const std::string message = "Refusing the installer " + path + ": " + whole.error().message;
                return whole.error().cause ? Error(message, *whole.error().cause) : Error(message);
            }
        }
        if (auto installed = install_bundles(*bundles, settings.plugin_folder, stop); !installed)
            return installed;
        for (const auto& bundle : *bundles)
            tracing::info(log_target, "Installed " + bundle.filename().native() + " into " + settings.plugin_folder.native());
        return {};
    };
    auto installing = run_blocking(pool, std::move(job));
    co_return co_await std::move(installing);
}

asio::awaitable<Expected<void>> install_dmg(BlockingPool& pool, std::string path, std::string signer_team_id) {
    tracing::info(log_target, "Installing DMG from path " + path);
    std::vector<std::string> attach_arguments { "attach", "-noverify", path };
    auto attaching = run_captured(pool, "hdiutil", std::move(attach_arguments));
    auto attach = co_await std::move(attaching);
    if (!attach)
        co_return Error("Failed to execute hdiutil attach command", attach.error());
    if (attach->exit_code != 0)
        co_return Error("hdiutil attach command failed with exit code: " + std::to_string(attach->exit_code));
    if (auto valid = check_utf8(attach->standard_output); !valid)
        co_return Error("Failed to parse hdiutil attach output", valid.error());
    auto mount = DiskImage::mount_info_from_hdiutil_output(attach->standard_output);
    if (!mount)
        co_return mount.error();
    // Detached on every way out from here on, also when the step is abandoned.
    const DiskImage image = DiskImage::attached(path, std::move(*mount), pool);

    auto entries = list_entries(image.mount_point());
    if (!entries)
        co_return entries.error();
    const auto packages = paths_with_extension(*entries, "pkg");
    if (!packages.empty()) {
        auto installing = install_pkg(pool, packages.front().native(), true, std::move(signer_team_id));
        co_return co_await std::move(installing);
    }
    const auto applications = paths_with_extension(*entries, "app");
    if (applications.empty())
        co_return Error("Could not find any .app files in mounted DMG at " + image.mount_point());
    const fs::path destination = first_symlink_target(*entries).value_or("/Applications");
    for (const auto& application : applications) {
        if (application.filename().empty())
            co_return Error("ditto from has no filename");
        auto checking = check_installer_signature(pool, application, signer_team_id);
        if (auto signed_ok = co_await std::move(checking); !signed_ok)
            co_return signed_ok;
        std::vector<std::string> arguments { lossy_text(application),
                                             lossy_text(destination) + "/" + lossy_text(application.filename()) };
        auto copying = run_tool(pool, "ditto", std::move(arguments));
        auto copied = co_await std::move(copying);
        if (!copied)
            co_return copied;
    }
    co_return Expected<void> {};
}

asio::awaitable<Expected<void>> install_pkg(BlockingPool& pool, std::string path, bool wait, std::string signer_team_id) {
    tracing::info(log_target, "Running installer for package at path " + lossy_text(path));
    auto checking = check_installer_signature(pool, path, signer_team_id);
    if (auto signed_ok = co_await std::move(checking); !signed_ok)
        co_return signed_ok;
    std::vector<std::string> arguments { lossy_text(path) };
    if (wait)
        arguments.push_back("-W");
    auto opening = run_tool(pool, "open", std::move(arguments));
    co_return co_await std::move(opening);
}

std::optional<fs::path> first_symlink_target(const std::vector<fs::path>& paths) {
    for (const auto& path : paths) {
        std::error_code failure;
        if (!fs::is_symlink(fs::symlink_status(path, failure)) || failure)
            continue;
        auto target = fs::read_symlink(path, failure);
        if (!failure)
            return target;
    }
    return std::nullopt;
}

std::vector<fs::path> paths_with_extension(const std::vector<fs::path>& paths, std::string_view extension) {
    std::vector<fs::path> matching;
    for (const auto& path : paths)
        if (raw_extension(path) == extension)
            matching.push_back(path);
    return matching;
}

} // namespace service_core::install
