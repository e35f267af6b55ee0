/*
 * Checks two bounded queues and a pool of shared objects purely by what goes in and what comes
 * out. Payloads carry running numbers, so a lost, repeated or reordered item shows up as a wrong
 * number, and reference counts show who still holds an object. All tests run on one thread except
 * the last, where several producers push while the test's own thread is the only consumer.
 */
#include <plugin-core/ipc/HandOverQueue.h>
#include <plugin-core/ipc/IPCStatusBroadcaster.h>
#include <plugin-core/ipc/KeepAlivePool.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace brisel {
namespace {

TEST(HandOverQueue, HoldsThirtyOneItemsAndPopsThemInOrder) {
    HandOverQueue<std::string> queue;
    for (int round = 0; round < 3; ++round) {   // the indices wrap on later rounds
        for (int i = 0; i < 31; ++i)
            ASSERT_TRUE(queue.push("item " + std::to_string(round * 100 + i)));
        EXPECT_FALSE(queue.push("the 32nd"));
        std::string item;
        for (int i = 0; i < 31; ++i) {
            ASSERT_TRUE(queue.pop(item));
            EXPECT_EQ(item, "item " + std::to_string(round * 100 + i));
        }
        EXPECT_FALSE(queue.pop(item));
        // Partly filled, so the next round starts at another index.
        for (int i = 0; i < round + 5; ++i)
            queue.push("x");
        // Pops until the first refusal, so the next round starts empty and its 31 pushes fit
        // again.
        while (queue.pop(item)) {}
    }
}

TEST(HandOverQueue, DrainingKeepsTheNewestAndLeavesNoReferenceInTheSlots) {
    HandOverQueue<std::shared_ptr<int>> queue;
    std::vector<std::shared_ptr<int>> kept;
    for (int i = 1; i <= 5; ++i) {
        kept.push_back(std::make_shared<int>(i));
        queue.push(kept.back());
    }
    std::shared_ptr<int> held;
    queue.drainInto(held);
    ASSERT_TRUE(held);
    EXPECT_EQ(*held, 5);
    // One reference belongs to kept, and item 5 has a second in held. A higher count would mean
    // that a slot still shares ownership after the drain.
    for (const auto& item : kept)
        EXPECT_EQ(item.use_count(), item == held ? 2 : 1);
    queue.drainInto(held);
    EXPECT_EQ(*held, 5) << "an empty queue keeps the held item";
}

TEST(KeepAlivePool, ReusesOnlyEntriesThatNoOneElseHolds) {
    KeepAlivePool<std::vector<int>> pool;
    auto a = pool.acquire(3, 1);
    auto b = pool.acquire(2, 2);
    EXPECT_EQ(pool.size(), 2u);
    // A weak pointer watches the first vector without adding an owner that would keep its entry
    // from being free.
    std::weak_ptr<std::vector<int>> oldA = a;
    a.reset();   // a reference given away and dropped: the pool's is the last
    EXPECT_FALSE(oldA.expired()) << "the pool keeps it alive";
    auto c = pool.acquire(4, 3);
    EXPECT_EQ(pool.size(), 2u);
    EXPECT_TRUE(oldA.expired()) << "the free entry was replaced";
    EXPECT_EQ(*c, std::vector<int>(4, 3));
    EXPECT_EQ(*b, std::vector<int>(2, 2));
    // Now b and c are both held outside the pool, so no entry is free and the pool has to grow
    // from 2 to 3.
    auto d = pool.acquire(1, 4);
    EXPECT_EQ(pool.size(), 3u);
}

StatusEvent numbered(int i) {
    return { "ipc:tx:status", elem::js::Object { { "n", i } } };
}

TEST(IPCStatusBroadcaster, HoldsSixtyFourEventsAndPopsThemInOrder) {
    IPCStatusBroadcaster broadcaster;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 64; ++i)
            ASSERT_TRUE(broadcaster.push(numbered(round * 1000 + i)));
        // The refused event carries -1, which none of the pops below expects, so it must leave no
        // trace in the queue.
        EXPECT_FALSE(broadcaster.push(numbered(-1))) << "the 65th";
        StatusEvent event;
        for (int i = 0; i < 64; ++i) {
            ASSERT_TRUE(broadcaster.pop(event));
            EXPECT_EQ(event.type, "ipc:tx:status");
            EXPECT_EQ(event.event.getObject().at("n").getNumber(), round * 1000 + i);
        }
        EXPECT_FALSE(broadcaster.pop(event));
        // Two more events through the queue make 66 a round, not a multiple of 64, so the second
        // round starts at a shifted position.
        broadcaster.push(numbered(0));
        broadcaster.push(numbered(0));
        broadcaster.pop(event);
        broadcaster.pop(event);
    }
}

TEST(IPCStatusBroadcaster, ManyProducersLoseNothingThatFits) {
    IPCStatusBroadcaster broadcaster;
    constexpr int producers = 4, each = 5000;
    std::atomic<int> refused { 0 };
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < each; ++i)
                if (!broadcaster.push(numbered(p * each + i)))
                    ++refused;
        });
    std::set<int> seen;
    std::vector<int> lastOfProducer(producers, -1);
    bool ordered = true;
    const auto drain = [&] {
        StatusEvent event;
        while (broadcaster.pop(event)) {
            const int n = static_cast<int>(event.event.getObject().at("n").getNumber());
            // Dividing by each gives the producer: 7301 / 5000 is 1. Numbers may skip, since
            // pushes can be refused, but must rise strictly, so a repeated event fails here even
            // though the set would hide it.
            ordered = ordered && n > lastOfProducer[n / each];
            lastOfProducer[n / each] = n;
            seen.insert(n);
        }
    };
    // Draining runs alongside the producers to make room, and goes on until each of the 20000
    // pushes has been either seen or refused.
    while (static_cast<int>(seen.size()) + refused < producers * each)
        drain();
    for (auto& thread : threads)
        thread.join();
    drain();
    EXPECT_TRUE(ordered) << "each producer's events arrive in its order";
    EXPECT_EQ(static_cast<int>(seen.size()) + refused.load(), producers * each);
}

} // namespace
} // namespace brisel
