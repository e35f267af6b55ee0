#include "elem/NodeMemoryBudget.h"

#include <utility>

namespace elem {

NodeMemoryBudget::Reservation::Reservation(Reservation&& other) noexcept
    : owner(std::move(other.owner)), size(std::exchange(other.size, 0)) {}

NodeMemoryBudget::Reservation& NodeMemoryBudget::Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        Reservation released(std::move(*this));
        owner = std::move(other.owner);
        size = std::exchange(other.size, 0);
    }
    return *this;
}

NodeMemoryBudget::Reservation::~Reservation() {
    if (owner)
        owner->used.fetch_sub(size, std::memory_order_relaxed);
}

std::optional<NodeMemoryBudget::Reservation> NodeMemoryBudget::reserve(const std::shared_ptr<NodeMemoryBudget>& budget,
                                                                       std::size_t bytes) {
    if (!budget)
        return Reservation();
    std::size_t current = budget->used.load(std::memory_order_relaxed);
    do {
        if (bytes > budget->limitBytes() || current > budget->limitBytes() - bytes)
            return std::nullopt;
    } while (!budget->used.compare_exchange_weak(current, current + bytes, std::memory_order_relaxed));
    return Reservation(budget, bytes);
}

namespace {
thread_local std::shared_ptr<NodeMemoryBudget> budgetOfNodesBuiltHere;
}

NodeMemoryBudget::BuildScope::BuildScope(std::shared_ptr<NodeMemoryBudget> budget)
    : previous(std::exchange(budgetOfNodesBuiltHere, std::move(budget))) {}

NodeMemoryBudget::BuildScope::~BuildScope() {
    budgetOfNodesBuiltHere = std::move(previous);
}

std::shared_ptr<NodeMemoryBudget> NodeMemoryBudget::BuildScope::current() {
    return budgetOfNodesBuiltHere;
}

} // namespace elem
