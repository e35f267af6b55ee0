#include <plugin-core/core/SpscFifo.h>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

TEST(SpscFifo, HoldsCapacityItemsAndRefusesTheNext) {
    brisel::SpscFifo<int> fifo;
    fifo.reset(8);
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(fifo.push(i));
    EXPECT_FALSE(fifo.push(8));
    EXPECT_EQ(fifo.size(), 8u);
    int item = -1;
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(fifo.pop(item));
        EXPECT_EQ(item, i);
    }
    EXPECT_FALSE(fifo.pop(item));
}

TEST(SpscFifo, PoppingLeavesASharedPointerSlotEmpty) {
    brisel::SpscFifo<std::shared_ptr<int>> fifo(2);
    auto value = std::make_shared<int>(1);
    fifo.push(value);
    std::shared_ptr<int> out;
    fifo.pop(out);
    EXPECT_EQ(value.use_count(), 2);   // ours and the popped copy; the slot keeps none
}

TEST(SpscFifo, CarriesEveryItemInOrderBetweenTwoThreads) {
    brisel::SpscFifo<int> fifo(64);
    constexpr int count = 200000;
    std::thread writer([&] {
        for (int i = 0; i < count;)
            if (fifo.push(i))
                ++i;
    });
    int expected = 0, item = 0;
    while (expected < count)
        if (fifo.pop(item))
            ASSERT_EQ(item, expected++);
    writer.join();
}

} // namespace
