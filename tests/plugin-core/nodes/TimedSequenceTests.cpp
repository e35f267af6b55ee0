// The timed-sequence property "seq" that the clip and sample-sequence nodes share: parsing, the pool of
// maps and the hand-over to the audio thread, which allocates and frees nothing. The program links the
// audio-thread counters.

#include <plugin-core/nodes/TimedSequence.h>

#include <AudioThreadCounters.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <variant>

namespace {

using brisel::seq::SequenceMap;
using brisel::seq::SequenceMapPool;
using brisel::seq::TimedSequence;

elem::js::Value json(const char* text) {
    return elem::js::parseJSON(text);
}

TEST(TimedSequence, ElementsBecomeATimeOrderedMapWhereTheFirstOfATimeStays) {
    SequenceMap map;
    // Time 1 comes twice, with 1 and then 0. The 1 stays, so four elements give three entries,
    // ordered 0.25, 1, 3.
    ASSERT_EQ(brisel::seq::parseSequence(json(R"([{"time": 3, "value": 0.5}, {"time": 1, "value": 1},
                                                  {"time": 1, "value": 0}, {"time": 0.25, "value": -2}])"), map), 0);
    EXPECT_EQ(map, (SequenceMap { { 0.25, -2 }, { 1, 1 }, { 3, 0.5 } }));
    // The map still holds the three entries of the parse above, so an empty array has to clear it.
    ASSERT_EQ(brisel::seq::parseSequence(json("[]"), map), 0);
    EXPECT_TRUE(map.empty());
}

TEST(TimedSequence, AValueThatIsNotAnArrayAnswers5AndMalformedElementsThrowLeavingTheSequence) {
    TimedSequence sequence;
    ASSERT_EQ(sequence.set(json(R"([{"time": 2, "value": 7}])")), 0);
    const SequenceMap kept { { 2, 7 } };
    ASSERT_NE(sequence.update(), nullptr);
    // Nothing new was set since the update() above, so this one must answer the same sequence
    // again, not null.
    EXPECT_EQ(*sequence.update(), kept);

    for (const char* notArray : { R"({"time": 1, "value": 1})", "1", R"("seq")", "null", "true" })
        EXPECT_EQ(sequence.set(json(notArray)), 5) << notArray;

    struct Malformed {
        const char* text;
        bool missingKey;
    };
    // In the first case a good element comes before the broken one, so a parse that published as
    // it went would show up in the check against `kept`.
    const Malformed cases[] = {
        { R"([{"time": 1, "value": 1}, {"value": 1}])", true },
        { R"([{"time": 1}])", true },
        { R"([{"time": 1, "value": 1}, 4])", false },
        { R"([{"time": "1", "value": 1}])", false },
        { R"([{"time": 1, "value": [1]}])", false },
    };
    for (const auto& c : cases) {
        if (c.missingKey) {
            // Caught by hand because the exception's text is checked too. It is compared exactly,
            // two spaces included, and that text differs between standard libraries.
            try {
                sequence.set(json(c.text));
                ADD_FAILURE() << c.text << " did not throw";
            } catch (const std::out_of_range& e) {
                EXPECT_STREQ(e.what(), "map::at:  key not found") << c.text;
            }
        } else {
            EXPECT_THROW(sequence.set(json(c.text)), std::bad_variant_access) << c.text;
        }
        EXPECT_EQ(*sequence.update(), kept) << c.text;
    }
}

TEST(TimedSequence, MapsAreReusedOnceTheAudioThreadLetsGoAndNewOnesMadeOnlyWhileAllAreHeld) {
    SequenceMapPool pool;
    auto a = pool.acquire();
    a->emplace(1.0, 1.0);
    auto b = pool.acquire();
    EXPECT_NE(a, b);
    EXPECT_EQ(pool.size(), 2u);
    // A raw pointer remembers the address without holding the map, so a.reset() really lets it go.
    const auto* firstMap = a.get();
    a.reset();
    auto c = pool.acquire();   // the first map again, emptied
    EXPECT_EQ(c.get(), firstMap);
    EXPECT_TRUE(c->empty());
    EXPECT_EQ(pool.size(), 2u);

    // Through the property: the map the audio thread holds is not refilled, the one it let go of is.
    TimedSequence sequence;
    // Sets and takes on one thread, so each call makes exactly one hand-over. The address returned
    // shows which map was filled.
    const auto take = [&](int value) {
        sequence.set(json(("[{\"time\": 0, \"value\": " + std::to_string(value) + "}]").c_str()));
        return sequence.update();
    };
    // While 2 is set, the map of 1 is still held, so a second map is needed. Taking 2 lets go of
    // the first, which 3 then refills, and taking 3 lets go of the second, which 4 refills.
    const auto* first = take(1);
    const auto* second = take(2);
    EXPECT_NE(second, first);
    EXPECT_EQ(take(3), first);
    EXPECT_EQ(sequence.current()->at(0), 3);
    EXPECT_EQ(take(4), second);
}

TEST(TimedSequence, AFullHandOverDropsTheNewSequenceAndStillAnswers0AndTheBlockKeepsTheLast) {
    TimedSequence sequence;
    const auto set = [&](int value) {
        return sequence.set(json(("[{\"time\": 0, \"value\": " + std::to_string(value) + "}]").c_str()));
    };
    // Nothing is taken during the loop, so all 31 sequences wait in the hand-over and fill it.
    for (int i = 1; i <= 31; ++i)
        ASSERT_EQ(set(i), 0) << i;
    EXPECT_EQ(set(32), 0);   // no free slot: dropped
    // One update() passes over 1 to 30 and answers the newest that got in. It also makes room
    // again, so 33 arrives.
    EXPECT_EQ(sequence.update()->at(0), 31);
    EXPECT_EQ(set(33), 0);
    EXPECT_EQ(sequence.update()->at(0), 33);
}

TEST(TimedSequence, TheAudioThreadAllocatesAndFreesNothingWhileTakingSequences) {
    TimedSequence sequence;
    // The later rounds also count maps that were used before. Parsing stays outside the counted
    // call, and the single update() in it has five waiting sequences to deal with.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 5; ++i)
            sequence.set(json(R"([{"time": 0, "value": 1}, {"time": 1, "value": 0}, {"time": 2, "value": 1}])"));
        double sum = 0;
        const auto counts = brisel::test::countOnAudioThread([&] {
            for (const auto& [time, value] : *sequence.update())
                sum += time * value;
        });
        EXPECT_EQ(counts.allocations, 0);
        EXPECT_EQ(counts.frees, 0);
        EXPECT_EQ(counts.locks, 0);
        // 0 * 1 + 1 * 0 + 2 * 1 = 2, which shows that the last sequence was really read.
        EXPECT_EQ(sum, 2);
    }
}

TEST(TimedSequence, ConcurrentSettingAndTakingSeesOnlyWholeSequences) {
    TimedSequence sequence;
    std::atomic<bool> done { false };
    std::atomic<long> torn { 0 };
    std::thread audio([&] {
        while (!done.load()) {
            const SequenceMap* map = sequence.update();
            // Null until the first sequence has arrived.
            if (map == nullptr)
                continue;
            // Every sequence written holds times 0..3 with one value.
            const double first = map->empty() ? -1 : map->begin()->second;
            for (const auto& [time, value] : *map)
                if (value != first)
                    ++torn;
            // An empty map passes the loop above without a count, so the size check is what
            // catches it.
            if (map->size() != 4)
                ++torn;
        }
    });
    // Each sequence has its own number as the value of all four times, so a mix of two would show
    // two values. Sequences dropped by a full hand-over do no harm here, as only wholeness is
    // checked.
    for (int i = 0; i < 3000; ++i) {
        const auto v = std::to_string(i);
        const auto text = "[{\"time\":0,\"value\":" + v + "},{\"time\":1,\"value\":" + v + "},{\"time\":2,\"value\":" + v +
                          "},{\"time\":3,\"value\":" + v + "}]";
        sequence.set(json(text.c_str()));
    }
    done = true;
    // The thread uses locals of this test by reference, so it must end before they go and before
    // the count is final.
    audio.join();
    EXPECT_EQ(torn.load(), 0);
}

} // namespace
