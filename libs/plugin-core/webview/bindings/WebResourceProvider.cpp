#include "WebResourceProvider.h"

#include "../ExternalBrowser.h"

#include "../../core/Log.h"
#include "../../core/PluginBundleDirectory.h"
#include "../../core/RegularFile.h"
#include "../../core/UserAudioDirectory.h"

#include <filesystem>
#include <map>

#include <sys/stat.h>

namespace brisel::bindings {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view audioRoute = "/_audio";
constexpr std::string_view fileRoute = "/_file/";
constexpr std::string_view externalRoute = "/_external/";
constexpr const char* octetStream = "application/octet-stream";

const std::string& mimeTypeOf(const std::string& fileName) {
    static const std::map<std::string, std::string> types = {
        { ".html", "text/html" }, { ".js", "application/javascript" }, { ".css", "text/css" }
    };
    static const std::string fallback = octetStream;
    const auto dot = fileName.rfind('.');
    if (dot == std::string::npos)
        return fallback;
    const auto found = types.find(fileName.substr(dot));
    return found == types.end() ? fallback : found->second;
}

// Only regular files: never a device, a FIFO or a folder.
bool isRegularFile(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool isInside(const fs::path& candidate, const fs::path& root) {
    std::error_code error;
    const auto realRoot = fs::canonical(root, error);
    if (error)
        return false;
    const auto realCandidate = fs::canonical(candidate, error);
    if (error)
        return false;
    const auto relative = realCandidate.lexically_relative(realRoot);
    return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

// The size is checked before anything is read, and the bytes are read once, into the answer itself.
std::optional<choc::ui::WebView::Resource> readWhole(const fs::path& path, const std::string& mimeType) {
    auto file = RegularFile::open(path.string(), choc::ui::WebView::maxResourceBytes);
    if (!file)
        return std::nullopt;
    choc::ui::WebView::Resource resource { std::vector<std::uint8_t>(file->size()), mimeType };
    if (!file->readInto(resource.data.data()))
        return std::nullopt;
    return resource;
}

// Only a regular file directly inside the folder: a link that leads elsewhere is not served.
std::optional<choc::ui::WebView::Resource> serveAudio(const std::string& name, const ResourceRoots& roots) {
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    const fs::path folder(roots.userAudioFolder.getFullPathName().toStdString());
    const fs::path file = folder / name;
    std::error_code error;
    if (!isRegularFile(file) || fs::canonical(file, error).parent_path() != fs::canonical(folder, error) || error)
        return std::nullopt;
    return readWhole(file, octetStream);
}

// The text with its URL escapes removed ("+" reads as a space), or nothing when a NUL is in it before or
// after: the web view already removed one layer, and a NUL from either would end the path or the
// address early where the system reads it ("/etc/passwd%2500.wav" would name /etc/passwd).
std::optional<std::string> removeEscapesRefusingNul(const std::string& text) {
    if (text.find('\0') != std::string::npos || text.find("%00") != std::string::npos)
        return std::nullopt;   // "%00" is the one escape that makes a NUL
    return juce::URL::removeEscapeChars(juce::String(text)).toStdString();
}

// Any regular file the user can read, by RegularFile's rule (never a device, a FIFO, /proc, /sys or /dev).
std::optional<choc::ui::WebView::Resource> serveLocalFile(const std::string& escaped) {
    const auto text = removeEscapesRefusingNul(escaped);
    if (!text)
        return std::nullopt;
    const fs::path file(*text);
    if (!file.is_absolute())
        return std::nullopt;
    return readWhole(file, octetStream);
}

// A bundle file, or the bundle's index.html when there is none (the page routes on its own).
std::optional<choc::ui::WebView::Resource> serveBundle(std::string relative, const ResourceRoots& roots) {
    const fs::path root(roots.bundleRoot.getFullPathName().toStdString());
    auto attempt = [&](const std::string& rel, bool& located) -> std::optional<choc::ui::WebView::Resource> {
        const auto normal = fs::path(rel).lexically_normal();
        const fs::path file = root / normal;
        located = !normal.empty() && *normal.begin() != ".." && isRegularFile(file) && isInside(file, root);
        return located ? readWhole(file, mimeTypeOf(file.filename().string())) : std::nullopt;
    };

    bool located = false;
    if (auto resource = attempt(relative, located))
        return resource;
    Log::warn(std::string("Failed to ") + (located ? "load" : "locate") + " web resource: " + (root / fs::path(relative).lexically_normal()).string());
    Log::info("Attempting to load root web resource");
    if (auto index = attempt("./index.html", located))
        return index;
    Log::error(std::string("Failed to ") + (located ? "load" : "locate") + " root web resource: " + (root / "index.html").string());
    return std::nullopt;
}

} // namespace

ResourceRoots defaultResourceRoots() {
    return { getPluginBundleDirectory().getChildFile("Contents/dist"), getUserAudioDirectory(), openInExternalBrowser };
}

std::optional<choc::ui::WebView::Resource> fetchResource(const std::string& path, const ResourceRoots& roots) {
    const auto lastSlash = path.rfind('/');
    if (lastSlash != std::string::npos && std::string_view(path).substr(0, lastSlash) == audioRoute)
        return serveAudio(path.substr(lastSlash + 1), roots);

    if (path.rfind(fileRoute, 0) == 0)
        return serveLocalFile(path.substr(path.rfind(fileRoute) + fileRoute.size()));

    std::string relative = path == "/" ? "./index.html" : "." + path;
    if (path.rfind(externalRoute, 0) == 0) {
        const auto url = removeEscapesRefusingNul(path.substr(path.rfind(externalRoute) + externalRoute.size()));
        if (url && roots.openExternal)
            roots.openExternal(*url);
        relative = "./index.html";
    }
    return serveBundle(relative, roots);
}

std::optional<choc::ui::WebView::Resource> fetchResource(const std::string& path) {
    return fetchResource(path, defaultResourceRoots());
}

} // namespace brisel::bindings
