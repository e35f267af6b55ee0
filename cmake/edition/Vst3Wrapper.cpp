// JUCE's VST3 wrapper for one edition, compiled from the project's patched copy of Debian's module.
// JUCE's entry point is renamed, so that the bundle's GetPluginFactory can answer JUCE's factory with
// the compatibility class beside its classes.

#define GetPluginFactory juceGetPluginFactory
#include BRISEL_JUCE_VST3_WRAPPER
#undef GetPluginFactory

#include <plugin-core/core/PluginCompatibility.h>

extern "C" SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory();
extern "C" SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory() {
    return brisel::vst3::withCompatibilityClass(juceGetPluginFactory());
}
