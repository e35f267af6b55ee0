#include "elem/SharedResource.h"

namespace elem {

AudioBufferResource::AudioBufferResource(const float* const* data, std::size_t numChannels,
                                         std::size_t numSamples)
    : channels(numChannels) {
    for (std::size_t c = 0; c < numChannels; ++c)
        channels[c].assign(data[c], data[c] + numSamples);
}

BufferView AudioBufferResource::getChannelData(std::size_t channel) const {
    if (channel >= channels.size())
        return {};
    return {channels[channel].data(), channels[channel].size()};
}

bool SharedResourceMap::add(const std::string& name, Pointer resource) {
    std::lock_guard lock(mutex);
    return resources.try_emplace(name, std::move(resource)).second;
}

bool SharedResourceMap::has(const std::string& name) const {
    std::lock_guard lock(mutex);
    return resources.count(name) > 0;
}

SharedResourceMap::Pointer SharedResourceMap::get(const std::string& name) const {
    std::lock_guard lock(mutex);
    auto it = resources.find(name);
    return it == resources.end() ? nullptr : it->second;
}

std::vector<std::string> SharedResourceMap::prune() {
    std::vector<std::string> pruned;
    std::lock_guard lock(mutex);
    for (auto it = resources.begin(); it != resources.end();) {
        // Copies are only made under this lock, so a count of one cannot grow behind our back.
        if (it->second.use_count() == 1) {
            pruned.push_back(it->first);
            it = resources.erase(it);
        } else {
            ++it;
        }
    }
    return pruned;
}

std::vector<std::string> SharedResourceMap::keys() const {
    std::lock_guard lock(mutex);
    std::vector<std::string> names;
    names.reserve(resources.size());
    for (const auto& entry : resources)
        names.push_back(entry.first);
    return names;
}

} // namespace elem
