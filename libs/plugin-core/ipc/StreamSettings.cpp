/*
 * Reads the stream settings from the environment, each with its own range and default, and derives
 * from them the beacon address and the frames a receiver holds back.
 */
#include "StreamSettings.h"

#include "StreamWire.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace brisel {

namespace {

std::size_t rangeSetting(const char* variable, std::size_t lowest, std::size_t highest, std::size_t fallback) {
    const char* text = std::getenv(variable);
    if (text == nullptr || *text == '\0')
        return fallback;
    std::size_t value = 0;
    const auto end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, value);
    // An overflow gives an error, and a sign, a leading space or a trailing unit as in 10ms keeps
    // the parse from reaching the end; each gives the fallback.
    return error == std::errc() && stop == end && value >= lowest && value <= highest ? value : fallback;
}

} // namespace

std::string StreamSettings::beaconEndpoint() const {
    return std::string("udp://127.0.0.1;") + stream::beaconGroupAddress + ":" + std::to_string(beaconPort);
}

std::size_t StreamSettings::targetFillFrames(double sampleRate, std::size_t blockSize, std::size_t largestFrame) const {
    const auto frames = static_cast<std::size_t>(std::ceil(sampleRate * static_cast<double>(targetFillMs) / 1000.0));
    // At 48000 Hz, 10 ms is 480 frames: blocks and frames of 64 need only 128, so 480 wins, while
    // 512 each give 1024.
    return std::max(largestFrame + blockSize, frames);
}

StreamSettings StreamSettings::fromEnvironment() {
    StreamSettings settings;
    settings.beaconPort = static_cast<std::uint16_t>(
        rangeSetting("BRISEL_IPC_BEACON_PORT", 1, 65535, defaultBeaconPort));
    settings.maxBeaconSources = rangeSetting("BRISEL_IPC_MAX_BEACON_SOURCES", 1, 1000, defaultMaxBeaconSources);
    settings.targetFillMs = rangeSetting("BRISEL_IPC_TARGET_FILL_MS", 0, 1000, defaultTargetFillMs);
    return settings;
}

} // namespace brisel
