// Runs one installation the way the updater does, in a process of its own, so that a test can kill it
// while it works: install_once ARCHIVE PLUGIN_FOLDER VERSION. Exits 0 when it installed.

#include <plugin-core/updater/InstallAndVerify.h>

#include <service-core/install/Installer.h>

#include "../../service-core/support/Async.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: install_once ARCHIVE PLUGIN_FOLDER VERSION\n", stderr);
        return 2;
    }
    service_core::BlockingPool pool(1);
    const auto installed = service_core::testing::run_async(service_core::install::install_file(
        pool, argv[1], { argv[2], "", updater::edition_bundles(argv[3]), {} }));
    if (!installed)
        std::fprintf(stderr, "%s\n", installed.error().chain().c_str());
    pool.join();
    return installed ? 0 : 1;
}
