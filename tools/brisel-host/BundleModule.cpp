#include "BundleModule.h"

#include "PluginBundle.h"

#include <dlfcn.h>

namespace brisel::host {

BundleModule::BundleModule(const juce::File& bundle) {
    const auto binary = bundleBinary(bundle);
    handle = dlopen(binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        throw HostError("cannot load " + binary.getFullPathName().toStdString() + ": " + dlerror());
    auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(handle, "ModuleEntry"));
    exit = reinterpret_cast<bool (*)()>(dlsym(handle, "ModuleExit"));
    factoryFn = reinterpret_cast<Steinberg::IPluginFactory* (*)()>(dlsym(handle, "GetPluginFactory"));
    if (entry == nullptr || exit == nullptr || factoryFn == nullptr) {
        dlclose(handle);
        throw HostError("not a VST3 bundle (missing entry points): " + binary.getFullPathName().toStdString());
    }
    if (!entry(handle)) {
        dlclose(handle);
        throw HostError("ModuleEntry failed");
    }
}

BundleModule::~BundleModule() {
    exit();
    dlclose(handle);
}

Steinberg::IPluginFactory* BundleModule::factory() const {
    return factoryFn();
}

} // namespace brisel::host
