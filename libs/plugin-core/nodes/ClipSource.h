#pragma once
// What every clip node takes from the page besides its numbers: the clip, a shared resource named by
// "path", and the timed sequence "seq" of starts and stops, both handed to the audio thread without
// locks. The clip stays in the runtime's shared resources, which hold it beside the node, so the audio
// thread never lets go of its last reference.

#include "LatestItemHandover.h"
#include "NodeProperties.h"
#include "TimedSequence.h"

#include <elem/SharedResource.h>

namespace brisel {

class ClipSource {
public:
    // Property thread. "path": 5 for a value that is not a string, 6 when the runtime holds no resource
    // of that name, else the resource is handed over (dropped when the hand-over is full) and 0 answered.
    int setPath(const elem::js::Value& value, elem::SharedResourceMap& resources) {
        if (!value.isString())
            return propertyWrongKind;
        auto resource = resources.get(value.getString());
        if (!resource)
            return propertyNotAllowed;
        clips.push(std::move(resource));
        return propertyAccepted;
    }

    // Property thread. "seq", as TimedSequence::set.
    int setSequence(const elem::js::Value& value) { return sequence.set(value); }

    // Audio thread, at the start of each block: whether any clip (sequence) arrived since the last call;
    // the newest is then the current one.
    bool takeClip() { return clips.takeNewest(); }
    bool takeSequence() { return sequence.take(); }

    const elem::SharedResource* clip() const { return clips.current().get(); }
    const seq::SequenceMap* events() const { return sequence.current(); }

private:
    LatestItemHandover<const elem::SharedResource> clips;
    seq::TimedSequence sequence;
};

} // namespace brisel
