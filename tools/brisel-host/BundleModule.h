#pragma once
// A VST3 bundle's shared object, loaded and entered the way a host does it (ModuleEntry on load,
// ModuleExit before unloading), for as long as this object lives.

#include <juce_core/juce_core.h>

#include <pluginterfaces/base/ipluginbase.h>

namespace brisel::host {

class BundleModule {
public:
    explicit BundleModule(const juce::File& bundle);   // throws HostError
    ~BundleModule();
    BundleModule(const BundleModule&) = delete;
    BundleModule& operator=(const BundleModule&) = delete;

    // The factory from GetPluginFactory: a reference of the caller's, released before the module goes.
    Steinberg::IPluginFactory* factory() const;

private:
    void* handle = nullptr;
    bool (*exit)() = nullptr;
    Steinberg::IPluginFactory* (*factoryFn)() = nullptr;
};

} // namespace brisel::host
