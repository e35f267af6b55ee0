#include "BundleWalk.h"

namespace service_core::gear {

std::vector<std::filesystem::path> find_bundles(const std::filesystem::path& root, const PluginFinder& finder) {
    namespace fs = std::filesystem;
    std::vector<fs::path> bundles;
    std::vector<fs::directory_iterator> open_folders;
    std::error_code failure;
    fs::directory_iterator first(root, fs::directory_options::skip_permission_denied, failure);
    if (failure)
        return bundles;
    open_folders.push_back(std::move(first));
    while (!open_folders.empty()) {
        auto& folder = open_folders.back();
        if (folder == fs::directory_iterator()) {
            open_folders.pop_back();
            continue;
        }
        const fs::path path = folder->path();
        const fs::file_type type = folder->symlink_status(failure).type();
        folder.increment(failure);
        if (failure) {
            // A folder whose listing breaks off is left where it broke.
            folder = fs::directory_iterator();
            failure.clear();
        }
        if (finder.is_plugin_file_type(DirEntry { path, type })) {
            bundles.push_back(path);
        } else if (type == fs::file_type::directory) {
            fs::directory_iterator inner(path, fs::directory_options::skip_permission_denied, failure);
            if (!failure)
                open_folders.push_back(std::move(inner));
            failure.clear();
        }
    }
    return bundles;
}

} // namespace service_core::gear
