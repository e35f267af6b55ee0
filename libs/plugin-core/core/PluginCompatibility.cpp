#include "PluginCompatibility.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>

#include <atomic>
#include <cstring>
#include <string>

namespace brisel::vst3 {

using namespace Steinberg;

const FUID IPluginCompatibility::iid(0x4AFD4B6A, 0x35D7C240, 0xA5C31414, 0xFB7D15E6);

namespace {

// Where the compatibility class's id differs from the processor's: JUCE puts its own marks in the
// second word and the manufacturer and plug-in codes in the last two.
constexpr uint32 compatibilityMark = 0x436F6D70;   // "Comp"

std::string hexOf(const TUID cid) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < sizeof(TUID); ++i) {
        const auto byte = static_cast<unsigned char>(cid[i]);
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

bool sameId(const TUID a, const char* b) { return b != nullptr && std::memcmp(a, b, sizeof(TUID)) == 0; }

// Reference counting as the SDK's objects do it: the last release deletes.
template <typename Interface>
class Counted : public Interface {
public:
    uint32 PLUGIN_API addRef() override { return ++references; }
    uint32 PLUGIN_API release() override {
        const auto left = --references;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    virtual ~Counted() = default;

private:
    std::atomic<uint32> references { 1 };
};

class CompatibilityFactory;
CompatibilityFactory* theFactory = nullptr;   // the one factory of this module, while a host holds it

class CompatibilityInfo final : public Counted<IPluginCompatibility> {
public:
    explicit CompatibilityInfo(std::string json) : json(std::move(json)) {}

    tresult PLUGIN_API queryInterface(const TUID iid, void** object) override {
        if (FUnknownPrivate::iidEqual(iid, IPluginCompatibility::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
            addRef();
            *object = static_cast<IPluginCompatibility*>(this);
            return kResultOk;
        }
        *object = nullptr;
        return kNoInterface;
    }

    tresult PLUGIN_API getCompatibilityJSON(IBStream* stream) override {
        if (stream == nullptr)
            return kInvalidArgument;
        int32 written = 0;
        const auto size = static_cast<int32>(json.size());
        if (stream->write(json.data(), size, &written) != kResultOk || written != size)
            return kResultFalse;
        return kResultOk;
    }

private:
    std::string json;
};

class CompatibilityFactory final : public Counted<IPluginFactory3> {
public:
    // Takes the references of the three views of JUCE's factory.
    CompatibilityFactory(IPluginFactory* inner, IPluginFactory2* inner2, IPluginFactory3* inner3)
        : inner(inner), inner2(inner2), inner3(inner3), innerCount(inner->countClasses()) {
        for (int32 i = 0; i < innerCount; ++i) {
            PClassInfo2 info {};
            if (inner2->getClassInfo2(i, &info) != kResultOk || std::strcmp(info.category, kVstAudioEffectClass) != 0)
                continue;
            inner3->getClassInfoUnicode(i, &compatibilityInfoW);
            compatibilityInfo = info;
            // The SDK's readers refuse an empty "Old" list, so the class names itself: it replaces nothing older.
            json = R"([{"New":")" + hexOf(info.cid) + R"(","Old":[")" + hexOf(info.cid) + R"("]}])";

            FUID id = FUID::fromTUID(info.cid);
            FUID derived(id.getLong1(), compatibilityMark, id.getLong3(), id.getLong4());
            derived.toTUID(compatibilityInfo.cid);
            derived.toTUID(compatibilityInfoW.cid);
            std::strncpy(compatibilityInfo.category, pluginCompatibilityClass, sizeof(compatibilityInfo.category) - 1);
            std::strncpy(compatibilityInfoW.category, pluginCompatibilityClass, sizeof(compatibilityInfoW.category) - 1);
            hasCompatibilityClass = true;
            break;
        }
    }

    ~CompatibilityFactory() override {
        if (theFactory == this)
            theFactory = nullptr;
        inner3->release();
        inner2->release();
        inner->release();
    }

    tresult PLUGIN_API queryInterface(const TUID iid, void** object) override {
        if (FUnknownPrivate::iidEqual(iid, IPluginFactory3::iid) || FUnknownPrivate::iidEqual(iid, IPluginFactory2::iid)
            || FUnknownPrivate::iidEqual(iid, IPluginFactory::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
            addRef();
            *object = static_cast<IPluginFactory3*>(this);
            return kResultOk;
        }
        *object = nullptr;
        return kNoInterface;
    }

    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override { return inner->getFactoryInfo(info); }
    int32 PLUGIN_API countClasses() override { return innerCount + (hasCompatibilityClass ? 1 : 0); }

    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override {
        if (info == nullptr || !validIndex(index))
            return kInvalidArgument;
        if (index < innerCount)
            return inner->getClassInfo(index, info);
        std::memcpy(info, &compatibilityInfo, sizeof(PClassInfo));   // PClassInfo2 begins with its fields
        return kResultOk;
    }

    tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override {
        if (info == nullptr || !validIndex(index))
            return kInvalidArgument;
        if (index < innerCount)
            return inner2->getClassInfo2(index, info);
        *info = compatibilityInfo;
        return kResultOk;
    }

    tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) override {
        if (info == nullptr || !validIndex(index))
            return kInvalidArgument;
        if (index < innerCount)
            return inner3->getClassInfoUnicode(index, info);
        *info = compatibilityInfoW;
        return kResultOk;
    }

    tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** object) override {
        if (!hasCompatibilityClass || !sameId(compatibilityInfo.cid, cid))
            return inner->createInstance(cid, iid, object);
        if (object == nullptr || iid == nullptr)
            return kInvalidArgument;
        auto* instance = new CompatibilityInfo(json);
        TUID wanted;
        std::memcpy(wanted, iid, sizeof(TUID));
        const auto result = instance->queryInterface(wanted, object);
        instance->release();
        return result;
    }

    tresult PLUGIN_API setHostContext(FUnknown* context) override { return inner3->setHostContext(context); }

private:
    bool validIndex(int32 index) const { return index >= 0 && index < innerCount + (hasCompatibilityClass ? 1 : 0); }

    IPluginFactory* inner;
    IPluginFactory2* inner2;
    IPluginFactory3* inner3;
    const int32 innerCount;
    bool hasCompatibilityClass = false;
    PClassInfo2 compatibilityInfo {};
    PClassInfoW compatibilityInfoW {};
    std::string json;
};

} // namespace

IPluginFactory* withCompatibilityClass(IPluginFactory* juceFactory) {
    if (juceFactory == nullptr)
        return nullptr;
    if (theFactory != nullptr) {
        juceFactory->release();
        theFactory->addRef();
        return theFactory;
    }
    IPluginFactory2* inner2 = nullptr;
    IPluginFactory3* inner3 = nullptr;
    juceFactory->queryInterface(IPluginFactory2::iid, reinterpret_cast<void**>(&inner2));
    juceFactory->queryInterface(IPluginFactory3::iid, reinterpret_cast<void**>(&inner3));
    if (inner2 == nullptr || inner3 == nullptr) {   // not the factory this wrapper knows: answer it as it is
        if (inner2 != nullptr)
            inner2->release();
        if (inner3 != nullptr)
            inner3->release();
        return juceFactory;
    }
    theFactory = new CompatibilityFactory(juceFactory, inner2, inner3);
    return theFactory;
}

} // namespace brisel::vst3
