#include "PluginBundle.h"

#include "BundleModule.h"
#include "MemoryStream.h"

#include <plugin-core/core/PluginCompatibility.h>

#include <nlohmann/json.hpp>

#include <cstring>

namespace brisel::host {

namespace {

std::string cidText(const Steinberg::TUID cid) {
    return juce::String::toHexString(cid, 16, 0).toUpperCase().toStdString();
}

// What the compatibility class writes: JSON, or the text itself when it is none.
nlohmann::ordered_json compatibilityOf(Steinberg::IPluginFactory& factory, const Steinberg::TUID cid) {
    brisel::vst3::IPluginCompatibility* compatibility = nullptr;
    if (factory.createInstance(cid, brisel::vst3::IPluginCompatibility::iid.toTUID(), reinterpret_cast<void**>(&compatibility))
            != Steinberg::kResultOk
        || compatibility == nullptr)
        return "no instance";
    MemoryStream stream;
    const auto answer = compatibility->getCompatibilityJSON(&stream);
    compatibility->release();
    if (answer != Steinberg::kResultOk)
        return "no JSON";
    const auto text = stream.contents().toString().toStdString();
    auto json = nlohmann::ordered_json::parse(text, nullptr, false);
    return json.is_discarded() ? nlohmann::ordered_json(text) : json;
}

} // namespace

juce::File bundleBinary(const juce::File& bundle) {
    if (!bundle.exists())
        throw HostError("no such bundle: " + bundle.getFullPathName().toStdString());
    const auto binary = bundle.getChildFile("Contents/x86_64-linux").getChildFile(bundle.getFileNameWithoutExtension() + ".so");
    if (!bundle.isDirectory() || !bundle.hasFileExtension("vst3") || !binary.existsAsFile())
        throw HostError("not a VST3 bundle: " + bundle.getFullPathName().toStdString());
    return binary;
}

std::string classInfoJson(const juce::File& bundle) {
    BundleModule module(bundle);
    auto* factory = module.factory();
    if (factory == nullptr)
        throw HostError("GetPluginFactory answered no factory");

    nlohmann::ordered_json info;
    Steinberg::PFactoryInfo factoryInfo {};
    factory->getFactoryInfo(&factoryInfo);
    info["vendor"] = factoryInfo.vendor;
    info["url"] = factoryInfo.url;

    Steinberg::IPluginFactory2* factory2 = nullptr;
    factory->queryInterface(Steinberg::IPluginFactory2::iid, reinterpret_cast<void**>(&factory2));

    auto classes = nlohmann::ordered_json::array();
    for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i) {
        nlohmann::ordered_json entry;
        Steinberg::PClassInfo2 info2 {};
        if (factory2 != nullptr && factory2->getClassInfo2(i, &info2) == Steinberg::kResultOk) {
            entry["name"] = info2.name;
            entry["category"] = info2.category;
            entry["subCategories"] = info2.subCategories;
            entry["vendor"] = info2.vendor;
            entry["version"] = info2.version;
            entry["sdkVersion"] = info2.sdkVersion;
            entry["classFlags"] = info2.classFlags;
            entry["cid"] = cidText(info2.cid);
            if (std::strcmp(info2.category, brisel::vst3::pluginCompatibilityClass) == 0)
                entry["compatibility"] = compatibilityOf(*factory, info2.cid);
        } else {
            Steinberg::PClassInfo basic {};
            factory->getClassInfo(i, &basic);
            entry["name"] = basic.name;
            entry["category"] = basic.category;
            entry["cid"] = cidText(basic.cid);
        }
        classes.push_back(entry);
    }
    if (factory2 != nullptr)
        factory2->release();
    factory->release();
    info["classes"] = classes;
    return info.dump();
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin(juce::AudioPluginFormatManager& formats,
                                                      const juce::File& bundle, double sampleRate, int blockSize) {
    bundleBinary(bundle);
    juce::VST3PluginFormat vst3;
    juce::OwnedArray<juce::PluginDescription> types;
    vst3.findAllTypesForFile(types, bundle.getFullPathName());
    if (types.isEmpty())
        throw HostError("not a VST3 bundle (no plug-in classes): " + bundle.getFullPathName().toStdString());

    juce::String error;
    auto instance = formats.createPluginInstance(*types[0], sampleRate, blockSize, error);
    if (instance == nullptr)
        throw HostError("cannot create the plug-in: " + error.toStdString());
    return instance;
}

std::string busInfoJson(juce::AudioPluginInstance& instance) {
    nlohmann::ordered_json info;
    const auto description = instance.getPluginDescription();
    info["name"] = description.name.toStdString();
    info["vendor"] = description.manufacturerName.toStdString();
    info["version"] = description.version.toStdString();
    info["category"] = description.category.toStdString();
    info["isInstrument"] = description.isInstrument;
    info["acceptsMidi"] = instance.acceptsMidi();

    auto buses = [&](bool isInput) {
        auto list = nlohmann::ordered_json::array();
        for (int i = 0; i < instance.getBusCount(isInput); ++i) {
            const auto* bus = instance.getBus(isInput, i);
            list.push_back({ { "name", bus->getName().toStdString() },
                             { "channels", bus->getDefaultLayout().size() } });
        }
        return list;
    };
    info["inputs"] = buses(true);
    info["outputs"] = buses(false);

    auto layoutAccepted = [&](const juce::AudioChannelSet& set) {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(set);
        layout.outputBuses.add(set);
        return instance.checkBusesLayoutSupported(layout);
    };
    info["stereoSupported"] = layoutAccepted(juce::AudioChannelSet::stereo());
    info["monoSupported"] = layoutAccepted(juce::AudioChannelSet::mono());
    return info.dump();
}

} // namespace brisel::host
