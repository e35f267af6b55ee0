#pragma once
// Primes a second time-stretch engine for a start that is known ahead (the next event of a sequence, or
// where a stopped transport will start), a little in every block before it, so that the start itself
// costs no more than a steady block: the engine is set up as its seek would leave it, then fed its start
// pad and the start's input in pieces no larger than the input the playing engine takes meanwhile. At
// the start the owner swaps the primed engine in. Audio thread, but configure(); nothing allocates.
//
// An engine's cost comes in steps of analysis, each taken once enough input has arrived; between them a
// block costs a tenth as much. Fed beside the playing engine, the primed one takes its steps in blocks
// where the playing one took none, at most one a block, so that no block carries two; only when the
// blocks left before the start could not take the rest that way does a block feed what is due anyway.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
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

    bool plans(const Plan& other) const { return active && plan == other; }
    void cancel() { active = false; }

    // The engine has just begun its seek (beginSeek or beginSeekOutput); inputCount: the input to give
    // after its start pad.
    template <typename Engine>
    void begin(const Engine& engine, const Plan& newPlan, std::size_t inputCount) {
        plan = newPlan;
        padLeft = padDue = static_cast<std::size_t>(std::max(engine.startPadDue(), 0));
        inputLeft = inputCount;
        given = 0;
        credit = 0;
        blocksFed = blocksStepped = 0;
        active = true;
    }

    // Feeds up to `budget` more samples, adding what the last calls left of their budgets while there was
    // nothing to feed only up to one more budget. read(left, right, from, count) writes input samples
    // from..from + count of the start into the two channels.
    template <typename Engine, typename Read>
    void feed(Engine& engine, double budget, Read&& read) {
        addCredit(budget);
        while (credit >= 1.0 && remaining() > 0)
            feedCredited(engine, static_cast<std::size_t>(credit), read);
    }

    // feed() once a block, after the playing engine's calls of the block, with the steps placed beside
    // the playing engine's (above). blocksLeft: the blocks after this one before the start's block; none
    // when the start has no time yet (where a standing transport stands).
    template <typename Engine, typename Playing, typename Read>
    void feedBeside(Engine& engine, const Playing& playing, double budget, std::optional<std::size_t> blocksLeft, Read&& read) {
        const bool playingStepped = &playing != lastPlaying || playing.stepsTaken() != lastPlayingSteps;
        lastPlaying = &playing;
        lastPlayingSteps = playing.stepsTaken();
        ++blocksFed;
        blocksStepped += playingStepped ? 1 : 0;
        addCredit(budget);
        const std::size_t due = blocksLeft ? dueNow(budget, *blocksLeft) : 0;
        std::size_t fed = 0;
        // The first input after the seek's reset costs as much as a third of a step: not in a block
        // that took one.
        const bool fresh = padLeft == padDue && given == 0;
        bool mayStep = !playingStepped;
        while (credit >= 1.0 && remaining() > 0 && (mayStep || !fresh)) {
            const auto before = static_cast<std::size_t>(std::max(engine.inputBeforeStep(), 0));
            const std::size_t count = std::min({ static_cast<std::size_t>(credit), remaining(), mayStep ? before + crossing : before });
            if (count == 0)
                break;
            const std::size_t steps = engine.stepsTaken();
            fed += feedCredited(engine, count, read);
            mayStep = mayStep && engine.stepsTaken() == steps;
        }
        while (fed < due && remaining() > 0) {
            const std::size_t count = feedPiece(engine, due - fed, read);
            credit = std::max(credit - static_cast<double>(count), 0.0);
            fed += count;
        }
    }

    // Feeds what is left, at once: a start reached before its priming was done.
    template <typename Engine, typename Read>
    void finish(Engine& engine, Read&& read) {
        while (remaining() > 0)
            feedPiece(engine, remaining(), read);
        active = false;
    }

    std::size_t remaining() const { return padLeft + inputLeft; }

private:
    // The input past inputBeforeStep() that surely takes the step.
    static constexpr std::size_t crossing = 16;

    void addCredit(double budget) { credit = std::min(credit + budget, 2 * budget); }

    // What this block must feed, whatever the steps, so that the block before the start's ends the
    // priming: what the blocks left (this one too) would not take on their own, spread over them. A
    // block feeds on its own about twice its budget where the playing engine took no step (what the
    // block before saved), and nothing beyond the next step where it did; how often it does is
    // counted since the priming began (one block of each before, as nothing is known).
    std::size_t dueNow(double budget, std::size_t blocksLeft) const {
        const double blocks = static_cast<double>(blocksLeft) + 1.0;
        const double quiet = 1.0 - (static_cast<double>(blocksStepped) + 1.0) / (static_cast<double>(blocksFed) + 2.0);
        const double own = blocks * budget * std::min(1.0, 2.0 * quiet);
        const double beyond = static_cast<double>(remaining()) - own;
        return beyond > 0 ? static_cast<std::size_t>(std::ceil(beyond / std::max(blocks - 1.0, 1.0))) : 0;
    }

    template <typename Engine, typename Read>
    std::size_t feedCredited(Engine& engine, std::size_t count, Read& read) {
        const std::size_t fed = feedPiece(engine, count, read);
        credit -= static_cast<double>(fed);
        return fed;
    }

    // Feeds the pad or the input, up to count samples and the piece's size; answers how many.
    template <typename Engine, typename Read>
    std::size_t feedPiece(Engine& engine, std::size_t count, Read& read) {
        if (padLeft > 0) {
            const std::size_t pad = std::min(count, padLeft);
            engine.feedAhead(nullptr, static_cast<int>(pad));
            padLeft -= pad;
            return pad;
        }
        count = std::min({ count, inputLeft, piece[0].size() });
        read(piece[0].data(), piece[1].data(), given, count);
        const std::array<const float*, 2> input { piece[0].data(), piece[1].data() };
        engine.feedAhead(input.data(), static_cast<int>(count));
        given += count;
        inputLeft -= count;
        return count;
    }

    std::array<std::vector<float>, 2> piece;
    Plan plan;
    std::size_t padLeft = 0, padDue = 0, inputLeft = 0, given = 0;
    double credit = 0;
    bool active = false;
    const void* lastPlaying = nullptr;   // the playing engine at the last feedBeside(), and its steps then
    std::size_t lastPlayingSteps = 0;
    std::size_t blocksFed = 0, blocksStepped = 0;   // feedBeside() calls since begin(), and those after a playing step
};

} // namespace brisel
