#pragma once
// "brisel::multisample": plays the host's MIDI notes from samples. Each note plays its own resource from
// "notePaths", or else the default resource ("path") transposed by pitch (note 60 at its recorded
// pitch). Output 0 is the gate (1 while this instance holds a note), output 1 the last taken note's
// velocity / 127, outputs 2 and up the audio, one per resource channel. Instances that share one MIDI
// stream take its note-ons in turn: each counts the note-ons it sees and takes those whose turn,
// modulo "totalVoices", is its "voiceIndex". Two voices cross-fade over 4 ms at every note this
// instance takes, at the note-on's sample: the sound that plays fades out with its own sample and pitch
// while the new note fades in. "mode" says what a note-off does: "trigger" nothing, "gate" fades out,
// "loop" ends the loop that played while the note was held.
//
// The sounds (note map and default resource) reach the audio thread through a hand-over that frees
// replaced ones on the property thread, and every resource a voice may hold is also kept here until
// no voice holds it, so the audio thread never frees one. A runtime without a host context (an offline
// render) has no MIDI: the node stays silent.

#include "HostTransportNodes.h"
#include "NodeProperties.h"

#include <elem/GraphNode.h>
#include <elem/SharedPtrHandover.h>
#include <elem/builtins/ResetRequest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace brisel {

template <typename FloatType>
class MultiSampleNode : public elem::GraphNode<FloatType> {
public:
    using Resource = elem::SharedResourceMap::Pointer;
    enum Mode : std::int32_t { trigger = 0, gate = 1, loop = 2 };

    MultiSampleNode(elem::NodeId id, double sampleRate, int blockSize)
        : elem::GraphNode<FloatType>(id, sampleRate, blockSize),
          gateScratch(static_cast<std::size_t>(std::max(blockSize, 1))), noteEvents(maxNoteEvents) {}

    int setProperty(const std::string& key, const elem::js::Value& value, elem::SharedResourceMap& resources) override {
        releaseUnheldResources();
        if (key == "path") {
            if (!value.isString())
                return propertyWrongKind;
            defaultResource = resources.get(value.getString());
            publishSounds();
            if (!defaultResource)
                return propertyAccepted;   // an unknown name clears the default and is not kept
        } else if (key == "notePaths") {
            if (!value.isObject())
                return propertyWrongKind;
            std::map<std::string, elem::js::Value> ordered(value.getObject().begin(), value.getObject().end());
            std::unordered_map<int, Resource> map;
            for (const auto& [text, name] : ordered) {
                if (!name.isString())
                    return propertyWrongKind;
                auto resource = resources.get(name.getString());
                char* end = nullptr;
                const long note = std::strtol(text.c_str(), &end, 10);
                if (!resource || end == text.c_str())
                    return propertyNotAllowed;
                map.emplace(static_cast<int>(note), std::move(resource));
            }
            noteMap = std::move(map);
            publishSounds();
        } else if (key == "mode") {
            if (!value.isString())
                return propertyWrongKind;
            const auto& text = value.getString();
            if (text != "trigger" && text != "gate" && text != "loop")
                return propertyNotAllowed;
            mode.store(text == "trigger" ? trigger : text == "gate" ? gate : loop);
        } else if (key == "startOffset" || key == "stopOffset") {
            if (!value.isNumber())
                return propertyWrongKind;
            const double offset = value.getNumber();
            if (!(offset >= 0))
                return propertyNotAllowed;
            (key == "startOffset" ? startOffset : stopOffset).store(static_cast<std::uint64_t>(std::min(offset, 2147483647.0)));
        } else if (key == "voiceIndex" || key == "totalVoices") {
            if (!value.isNumber())
                return propertyWrongKind;
            const double number = value.getNumber();
            const auto count = number >= 0 ? static_cast<std::uint64_t>(std::min(number, 1.8e19)) : 0;
            (key == "voiceIndex" ? voiceIndex : totalVoices).store(count);
        } else if (key == "loopStartOffset" || key == "loopLength") {
            auto& target = key == "loopStartOffset" ? loopStart : loopLength;
            if (value.isUndefined() || value.isNull())
                target.store(0.0);
            else if (!value.isNumber() || !(value.getNumber() >= 0.0 && value.getNumber() <= 1.0))
                return propertyNotAllowed;
            else
                target.store(value.getNumber());
        }
        return elem::GraphNode<FloatType>::setProperty(key, value);
    }

    // Fades sounding voices out within 4 ms, at the start of the next block.
    void reset() override { resetRequest.request(); }

    void process(const elem::BlockContext<FloatType>& context) override {
        const std::size_t n = std::min(context.numSamples, gateScratch.size());
        const Sounds* sounds = handover.current();
        if (resetRequest.take())
            for (auto& voice : voices)
                voice.setTarget(0.0f);
        for (std::size_t c = 0; c < context.numOutputChannels; ++c)
            std::fill_n(context.outputData[c], context.numSamples, FloatType(0));
        if (sounds == nullptr || (sounds->noteMap.empty() && !sounds->defaultResource))
            return;

        const float step = 1.0f / (static_cast<float>(this->getSampleRate()) * 4.0f / 1000.0f);
        std::fill_n(gateScratch.begin(), n, 0.0f);
        takeNotes(*sounds, hostContextOf(context).midi, n);
        if (context.numOutputChannels > 0)
            std::copy_n(gateScratch.begin(), n, context.outputData[0]);
        if (context.numOutputChannels > 1 && n > 0 && velocityGain != 0.0f)
            std::fill_n(context.outputData[1], n, static_cast<FloatType>(velocityGain));

        const Block block { context.outputData + std::min<std::size_t>(2, context.numOutputChannels),
                            context.numOutputChannels > 2 ? context.numOutputChannels - 2 : 0, loopStart.load(), loopLength.load() };
        const auto playMode = mode.load();
        const auto start = startOffset.load(), stop = stopOffset.load();
        std::size_t rendered = 0;
        for (std::size_t e = 0; e < eventCount; ++e) {
            const NoteEvent& event = noteEvents[e];
            const std::size_t i = event.position;
            if (event.taken) {
                // A note that ends where it begins sounds nothing; of notes taken at one sample the last plays.
                const bool later = e + 1 < eventCount && noteEvents[e + 1].taken && noteEvents[e + 1].position == i;
                if (i >= n || gateScratch[i] != 1.0f || later)
                    continue;
                renderVoices(block, rendered, i);
                voices[toggle & 1].setTarget(0.0f);
                ++toggle;
                auto& active = voices[toggle & 1];
                active = Voice {};
                active.resource = event.resource ? *event.resource : Resource {};   // the old one is also held on the property side
                active.rate = event.rate;
                active.step = active.up = step;
                active.down = -step;
                active.setTarget(1.0f);
                active.stopOffset = static_cast<double>(stop);
                active.startOffset = static_cast<double>(start);
                active.looping = playMode == loop;
                active.position = static_cast<double>(start);
                rendered = i;
            } else if (playMode == loop) {
                voices[0].looping = voices[1].looping = false;
            } else if (playMode == gate) {
                renderVoices(block, rendered, std::min(i, n));
                voices[toggle & 1].setTarget(0.0f);
                rendered = std::max(rendered, std::min(i, n));
            }
        }
        renderVoices(block, rendered, n);
        // A voice that has faded out lets go of its sound (which the property side still holds).
        for (auto& voice : voices)
            if (voice.current == 0.0f && voice.target == 0.0f)
                voice.resource.reset();
    }

private:
    struct Sounds {
        Resource defaultResource;
        std::unordered_map<int, Resource> noteMap;
    };

    struct Voice {
        Resource resource;
        float current = 0.0f, target = 0.0f, step = 1.0f / 176.4f, up = 1.0f / 176.4f, down = -1.0f / 176.4f;
        bool looping = false;
        double rate = 1.0;   // resource samples per output sample
        double stopOffset = 0.0, startOffset = 0.0, position = 0.0;

        void setTarget(float value) {
            target = value;
            step = current > target ? down : up;
        }
    };

    struct Block {
        FloatType* const* audio;
        std::size_t numAudio;
        double loopStart, loopLength;
    };

    // A note-on this instance took, or the end of the note it holds, in the order of the block's MIDI.
    struct NoteEvent {
        std::size_t position;
        bool taken;                 // a note-on; else a note-off or all-notes-off of the held note
        const Resource* resource;   // into the block's sounds; null: no sound for the note
        double rate;
    };
    static constexpr std::size_t maxNoteEvents = 256;   // beyond it, a block's later events replace its last

    void addNoteEvent(const NoteEvent& event) {
        noteEvents[std::min(eventCount, maxNoteEvents - 1)] = event;
        eventCount = std::min(eventCount + 1, maxNoteEvents);
    }

    void takeNotes(const Sounds& sounds, const MidiBufferView& midi, std::size_t n) {
        const std::uint64_t total = std::max<std::uint64_t>(totalVoices.load(), 1);   // 0 until the page sets it
        const std::uint64_t index = voiceIndex.load();
        const auto markHeld = [&](std::int32_t until) {
            const auto from = std::min<std::size_t>(static_cast<std::size_t>(std::max(heldStart, 0)), n);
            std::fill(gateScratch.begin() + static_cast<std::ptrdiff_t>(from),
                      gateScratch.begin() + static_cast<std::ptrdiff_t>(std::clamp<std::size_t>(static_cast<std::size_t>(std::max(until, 0)), from, n)), 1.0f);
        };
        eventCount = 0;
        const auto at = [n](std::int32_t position) { return std::min(static_cast<std::size_t>(std::max(position, 0)), n); };
        for (const MidiEvent event : midi) {
            const std::uint8_t status = event.data[0] & 0xf0;
            const int note = event.data[1];
            if (status == 0x90 && event.data[2] > 0) {
                if (noteOns == index) {
                    heldNote = note;
                    heldStart = event.samplePosition;
                    held = true;
                    velocityGain = static_cast<float>(event.data[2]) / 127.0f;
                    const Resource* chosen = nullptr;
                    if (const auto found = sounds.noteMap.find(note); found != sounds.noteMap.end()) {
                        chosen = &found->second;
                        playbackRate = 1.0;
                    } else if (sounds.defaultResource) {
                        chosen = &sounds.defaultResource;
                        playbackRate = std::pow(2.0, (note - 60) / 12.0);
                    }
                    addNoteEvent({ at(event.samplePosition), true, chosen, playbackRate });
                }
                noteOns = (noteOns + 1) % total;
            } else if (((status == 0x80 || status == 0x90) && held && heldNote == note) || (status == 0xb0 && note == 123 && held)) {
                markHeld(event.samplePosition);
                held = false;
                addNoteEvent({ at(event.samplePosition), false, nullptr, playbackRate });
            }
        }
        if (held) {
            markHeld(static_cast<std::int32_t>(n));
            heldStart = 0;
        }
    }

    void renderVoices(const Block& block, std::size_t from, std::size_t to) {
        if (to > from)
            for (auto& voice : voices)
                renderVoice(voice, block, from, to - from);
    }

    static void renderVoice(Voice& voice, const Block& block, std::size_t offset, std::size_t count) {
        if (!voice.resource)
            return;
        const std::size_t size = voice.resource->numSamples();
        if (size == 0)
            return;
        std::size_t regionStart, regionLength;
        if (voice.looping) {
            regionStart = static_cast<std::size_t>(block.loopStart * static_cast<double>(size));
            regionLength = static_cast<std::size_t>(block.loopLength * static_cast<double>(size));
        } else {
            regionStart = static_cast<std::size_t>(voice.startOffset);
            const auto stop = static_cast<std::size_t>(voice.stopOffset);
            regionLength = stop <= size ? size - stop : size;   // beyond the end: up to the end
        }
        regionStart = std::min(regionStart, size - 1);
        const std::size_t played = regionLength == 0 ? 1 : std::min(size - regionStart, regionLength);
        const double regionEnd = static_cast<double>(regionStart + played);
        const auto wrap = [&](double x) {
            return static_cast<double>(regionStart) + std::fmod(x - static_cast<double>(regionStart), static_cast<double>(played));
        };

        float current = voice.current;
        const std::size_t channels = std::min(voice.resource->numChannels(), block.numAudio);
        for (std::size_t ch = 0; ch < channels; ++ch) {
            const auto data = voice.resource->getChannelData(ch);
            FloatType* out = block.audio[ch] + offset;
            current = voice.current;
            for (std::size_t j = 0; j < count; ++j) {
                double x = voice.position + static_cast<double>(j) * voice.rate;
                if (x >= regionEnd) {
                    if (!voice.looping)
                        continue;
                    x = wrap(x);
                }
                const auto i0 = static_cast<std::size_t>(x);
                const double frac = x - static_cast<double>(i0);
                const float a = i0 < data.size ? data.data[i0] : 0.0f;
                const float b = i0 + 1 < data.size ? data.data[i0 + 1] : (i0 < data.size ? a : 0.0f);
                const float sample = static_cast<float>(a + (b - a) * frac);
                float factor = current;
                if (std::abs(current - voice.target) <= 1e-6f)
                    factor = voice.target;
                else
                    current = std::clamp(current + voice.step, 0.0f, 1.0f);
                out[j] += static_cast<FloatType>(sample * factor);
            }
        }
        voice.current = current;
        voice.position += static_cast<double>(count) * voice.rate;
        if (voice.looping && voice.position >= regionEnd)
            voice.position = wrap(voice.position);
    }

    // Property thread.
    void publishSounds() {
        const auto hold = [this](const Resource& resource) {
            if (resource && std::find(heldForVoices.begin(), heldForVoices.end(), resource) == heldForVoices.end())
                heldForVoices.push_back(resource);
        };
        hold(defaultResource);
        for (const auto& [note, resource] : noteMap)
            hold(resource);
        handover.publish(std::make_shared<Sounds>(Sounds { defaultResource, noteMap }));
    }

    // Property thread: lets go of resources that neither a published sound set nor a voice still holds.
    void releaseUnheldResources() {
        handover.releaseUnused();
        heldForVoices.erase(std::remove_if(heldForVoices.begin(), heldForVoices.end(),
                                           [](const Resource& r) { return r.use_count() == 1; }),
                            heldForVoices.end());
    }

    // Property thread.
    Resource defaultResource;
    std::unordered_map<int, Resource> noteMap;
    std::vector<Resource> heldForVoices;   // each resource once

    elem::SharedPtrHandover<Sounds> handover;
    elem::ResetRequest resetRequest;

    std::atomic<std::uint64_t> voiceIndex { 0 }, totalVoices { 0 }, startOffset { 0 }, stopOffset { 0 };
    std::atomic<std::int32_t> mode { trigger };
    AtomicNumber loopStart { 0.0 }, loopLength { 0.0 };

    // Audio thread.
    std::vector<float> gateScratch;
    std::uint64_t noteOns = 0;
    int heldNote = 0;
    std::int32_t heldStart = 0;
    bool held = false;
    float velocityGain = 0.0f;
    std::uint64_t toggle = 0;
    double playbackRate = 1.0;
    std::vector<NoteEvent> noteEvents;
    std::size_t eventCount = 0;
    Voice voices[2];
};

} // namespace brisel
