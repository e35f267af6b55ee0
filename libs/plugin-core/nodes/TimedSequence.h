#pragma once
// The timed-sequence property "seq" of the clip and sample-sequence nodes: an array of
// {"time": beats, "value": number} that becomes an ordered map from time to value, handed to the audio
// thread without locks or allocation there.
//
// Maps come from a pool that the property side owns: a new sequence is built in the first map that
// only the pool holds (or a new one), so a map the audio thread lets go of is reused, never freed there.

#include "LatestItemHandover.h"

#include <elem/Value.h>

#include <map>
#include <memory>
#include <vector>

namespace brisel::seq {

using SequenceMap = std::map<double, double>;   // time in beats -> value

// Fills the map from the elements of "seq": an array (else answers 5, map untouched) of objects with a
// number under "value" and under "time". Of elements with the same time the first stays. An element
// that is not an object, or whose "value" or "time" is not a number, throws std::bad_variant_access; a
// missing "value" or "time" throws std::out_of_range "map::at:  key not found". Answers 0 when filled.
int parseSequence(const elem::js::Value& value, SequenceMap& into);

class SequenceMapPool {
public:
    SequenceMapPool();

    // Property thread: an empty map that nobody but the pool holds, added to the pool when every map is
    // in use.
    std::shared_ptr<SequenceMap> acquire();

    std::size_t size() const { return maps.size(); }

private:
    std::vector<std::shared_ptr<SequenceMap>> maps;
};

class TimedSequence {
public:
    // Property thread. A value that is not an array answers 5; a malformed element throws (see
    // parseSequence) and leaves the current sequence as it was. Otherwise the new sequence is handed
    // over and 0 answered, also when the hand-over is full and drops it.
    int set(const elem::js::Value& value);

    // Audio thread, at the start of each block: the newest sequence handed over (null before any).
    const SequenceMap* update() { return handover.takeLatest().get(); }
    bool take() { return handover.takeNewest(); }   // the same, answering whether a sequence arrived
    const SequenceMap* current() const { return handover.current().get(); }

private:
    SequenceMapPool pool;
    LatestItemHandover<const SequenceMap> handover;
};

} // namespace brisel::seq
