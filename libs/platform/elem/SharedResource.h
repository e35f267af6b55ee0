#pragma once
// Named, immutable multichannel sample buffers that the host loads beside the instruction batches and
// that nodes play by name. A resource never changes once added: nodes hold it by shared pointer, so a
// name can be pruned from the map while a node still plays its audio.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace elem {

struct BufferView {
    const float* data = nullptr;
    std::size_t size = 0;
};

class SharedResource {
public:
    virtual ~SharedResource() = default;

    virtual BufferView getChannelData(std::size_t channel) const = 0;   // empty view when out of range
    virtual std::size_t numChannels() const = 0;
    virtual std::size_t numSamples() const = 0;                         // that of channel 0, 0 without channels
};

// A resource that owns a copy of the channels it was built from.
class AudioBufferResource final : public SharedResource {
public:
    AudioBufferResource(const float* const* channels, std::size_t numChannels, std::size_t numSamples);

    BufferView getChannelData(std::size_t channel) const override;
    std::size_t numChannels() const override { return channels.size(); }
    std::size_t numSamples() const override { return channels.empty() ? 0 : channels.front().size(); }

private:
    std::vector<std::vector<float>> channels;
};

// Name -> resource. Safe to use from several threads at once (the host loads resources on worker
// threads while instructions read the map); never used on the audio thread.
class SharedResourceMap {
public:
    using Pointer = std::shared_ptr<const SharedResource>;

    bool add(const std::string& name, Pointer resource);   // false, keeping the old one, if the name exists
    bool has(const std::string& name) const;
    Pointer get(const std::string& name) const;             // null when absent
    std::vector<std::string> prune();                       // drops and returns names nobody else holds
    std::vector<std::string> keys() const;

private:
    mutable std::mutex mutex;
    std::unordered_map<std::string, Pointer> resources;
};

} // namespace elem
