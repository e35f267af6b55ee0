#pragma once
// Primes a second time-stretch engine for a start that is known ahead (the next event of a sequence, or
// where a stopped transport will start), a little in every block before it, so that the start itself
// costs no more than a steady block: the engine is set up as its seek would leave it, then fed its start
// pad and the start's input in pieces no larger than the input the playing engine takes meanwhile. At
// the start the owner swaps the primed engine in. Audio thread, but configure(); nothing allocates.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace brisel {

class StretchPrimer {
public:
    // What a start is primed for; a start only takes a primed engine whose plan is equal.
    struct Plan {
        std::uint64_t start = 0;   // where the owner reads its first input
        double ratio = 1;
        bool operator==(const Plan&) const = default;
    };

    // pieceCapacity: the most input of one piece, per channel.
    void configure(std::size_t pieceCapacity) {
        for (auto& channel : piece)
            channel.assign(pieceCapacity, 0.0f);
    }

    bool planned() const { return active; }
    bool plans(const Plan& other) const { return active && plan == other; }
    void cancel() { active = false; }

    // The engine has just begun its seek (beginSeek or beginSeekOutput); inputCount: the input to give
    // after its start pad.
    template <typename Engine>
    void begin(const Engine& engine, const Plan& newPlan, std::size_t inputCount) {
        plan = newPlan;
        padLeft = static_cast<std::size_t>(std::max(engine.startPadDue(), 0));
        inputLeft = inputCount;
        given = 0;
        credit = 0;
        active = true;
    }

    // Feeds up to `budget` more samples, adding what the last calls left of their budgets while there was
    // nothing to feed only up to one more budget. read(left, right, from, count) writes input samples
    // from..from + count of the start into the two channels.
    template <typename Engine, typename Read>
    void feed(Engine& engine, double budget, Read&& read) {
        credit = std::min(credit + budget, 2 * budget);
        while (credit >= 1.0 && remaining() > 0) {
            const auto count = std::min({ static_cast<std::size_t>(credit), remaining(), piece[0].size() });
            feedPiece(engine, count, read);
            credit -= static_cast<double>(count);
        }
    }

    // Feeds what is left, at once: a start reached before its priming was done.
    template <typename Engine, typename Read>
    void finish(Engine& engine, Read&& read) {
        while (remaining() > 0)
            feedPiece(engine, std::min(remaining(), piece[0].size()), read);
        active = false;
    }

    std::size_t remaining() const { return padLeft + inputLeft; }

private:
    template <typename Engine, typename Read>
    void feedPiece(Engine& engine, std::size_t count, Read& read) {
        if (padLeft > 0) {
            const std::size_t pad = std::min(count, padLeft);
            engine.feedAhead(nullptr, static_cast<int>(pad));
            padLeft -= pad;
            return;
        }
        count = std::min(count, inputLeft);
        read(piece[0].data(), piece[1].data(), given, count);
        const std::array<const float*, 2> input { piece[0].data(), piece[1].data() };
        engine.feedAhead(input.data(), static_cast<int>(count));
        given += count;
        inputLeft -= count;
    }

    std::array<std::vector<float>, 2> piece;
    Plan plan;
    std::size_t padLeft = 0, inputLeft = 0, given = 0;
    double credit = 0;
    bool active = false;
};

} // namespace brisel
