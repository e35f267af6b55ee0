#pragma once
// The plug-in factory that hosts see: JUCE's VST3 factory with a "Plugin Compatibility Class" beside its
// audio module and controller classes. A host creates that class to learn which older classes the
// edition's processor replaces (none older: it names only itself, since the SDK's readers need one id in
// "Old"); every other question goes to JUCE's factory.

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>

namespace brisel::vst3 {

inline constexpr const char* pluginCompatibilityClass = "Plugin Compatibility Class";

// The VST3 SDK's interface of that class: it writes UTF-8 JSON, a list of {"New": class id,
// "Old": [class ids]} in which each id is 32 hexadecimal digits.
class IPluginCompatibility : public Steinberg::FUnknown {
public:
    virtual Steinberg::tresult PLUGIN_API getCompatibilityJSON(Steinberg::IBStream* stream) = 0;
    static const Steinberg::FUID iid;
};

// What the bundle's GetPluginFactory answers. Takes over the reference of `juceFactory` and gives the
// caller one reference to the process-wide factory, as every call of GetPluginFactory does.
Steinberg::IPluginFactory* withCompatibilityClass(Steinberg::IPluginFactory* juceFactory);

} // namespace brisel::vst3
