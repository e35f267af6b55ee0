#pragma once
// The memory a runtime's nodes may take, summed over all of them: what they size from their properties
// (delay lines, scope rings, analysis frames, capture rings) and what they build on creation or with a
// resource (time-stretch engines and their buffers, clip voices, transforms). A node asks for a
// reservation before it allocates and keeps it for as long as the buffer lives; a request that would
// pass the limit is refused and nothing is allocated. Reservations may be given back on any thread; they
// outlive the runtime if a buffer does. Shared resources are the host's and do not count.

#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>

namespace elem {

class NodeMemoryBudget {
public:
    static constexpr std::size_t defaultLimitBytes = std::size_t(512) << 20;

    explicit NodeMemoryBudget(std::size_t limitBytes = defaultLimitBytes) : limit(limitBytes) {}

    // Holds reserved bytes until destroyed; an empty one (from a node outside any runtime) holds none.
    class Reservation {
    public:
        Reservation() = default;
        Reservation(Reservation&& other) noexcept;
        Reservation& operator=(Reservation&& other) noexcept;
        ~Reservation();

        std::size_t bytes() const { return size; }

    private:
        friend class NodeMemoryBudget;
        Reservation(std::shared_ptr<NodeMemoryBudget> budget, std::size_t bytes) : owner(std::move(budget)), size(bytes) {}

        std::shared_ptr<NodeMemoryBudget> owner;
        std::size_t size = 0;
    };

    // Answers nothing when the bytes would take the total past the limit.
    static std::optional<Reservation> reserve(const std::shared_ptr<NodeMemoryBudget>& budget, std::size_t bytes);

    // What a node's constructor throws when the budget cannot hold what the node must build; the
    // runtime then refuses to create the node.
    struct Exhausted : std::exception {
        const char* what() const noexcept override { return "The node memory budget cannot hold the node"; }
    };

    // While one is open, the nodes constructed on this thread belong to its budget: the runtime opens
    // one around each node it creates, so that a constructor can reserve before it allocates.
    class BuildScope {
    public:
        explicit BuildScope(std::shared_ptr<NodeMemoryBudget> budget);
        ~BuildScope();
        BuildScope(const BuildScope&) = delete;
        BuildScope& operator=(const BuildScope&) = delete;

        static std::shared_ptr<NodeMemoryBudget> current();   // null outside any scope: no limit

    private:
        std::shared_ptr<NodeMemoryBudget> previous;
    };

    std::size_t usedBytes() const { return used.load(std::memory_order_relaxed); }
    std::size_t limitBytes() const { return limit.load(std::memory_order_relaxed); }
    void setLimitBytes(std::size_t bytes) { limit.store(bytes, std::memory_order_relaxed); }

private:
    std::atomic<std::size_t> used{0};
    std::atomic<std::size_t> limit;
};

} // namespace elem
