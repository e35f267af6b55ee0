// The lock-free hand-overs between the audio thread and the others.

#include "elem/MultiChannelRingBuffer.h"
#include "elem/SharedPtrHandover.h"
#include "elem/SingleWriterSingleReaderQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

namespace {

using namespace elem;

TEST(SingleWriterSingleReaderQueue, HoldsItsCapacityInOrderAndRefusesMore) {
    SingleWriterSingleReaderQueue<int> queue(3);
    EXPECT_TRUE(queue.push(1));
    EXPECT_TRUE(queue.push(2));
    EXPECT_TRUE(queue.push(3));
    EXPECT_FALSE(queue.push(4));
    EXPECT_EQ(queue.size(), 3u);
    int x = 0;
    for (int expected : {1, 2, 3}) {
        ASSERT_TRUE(queue.pop(x));
        EXPECT_EQ(x, expected);
    }
    EXPECT_FALSE(queue.pop(x));
    EXPECT_TRUE(queue.push(5));   // the indices wrap
    EXPECT_EQ(queue.size(), 1u);
}

TEST(SingleWriterSingleReaderQueue, PoppedSharedPointersLeaveNoReferenceBehind) {
    SingleWriterSingleReaderQueue<std::shared_ptr<int>> queue(2);
    auto item = std::make_shared<int>(7);
    queue.push(item);
    std::shared_ptr<int> out;
    queue.pop(out);
    EXPECT_EQ(item.use_count(), 2);   // `item` and `out`, not the slot
}

TEST(SingleWriterSingleReaderQueue, CarriesEveryItemInOrderBetweenTwoThreads) {
    SingleWriterSingleReaderQueue<int> queue(64);
    constexpr int count = 200000;
    std::thread writer([&] {
        for (int i = 0; i < count;)
            if (queue.push(i))
                ++i;
    });
    int expected = 0, item = 0;
    while (expected < count)
        if (queue.pop(item))
            ASSERT_EQ(item, expected++);
    writer.join();
}

TEST(MultiChannelRingBuffer, ReadsOldestFirstAndOverwritesWhenTheReaderLags) {
    MultiChannelRingBuffer<float> ring(2, 4);
    const float left[] = {1, 2, 3, 4, 5, 6}, right[] = {-1, -2, -3, -4, -5, -6};
    const float* in[] = {left, right};
    ring.write(in, 2, 3);
    float a[4], b[4];
    float* out[] = {a, b};
    EXPECT_FALSE(ring.read(out, 2, 4));   // only three waiting
    ASSERT_TRUE(ring.read(out, 2, 2));
    EXPECT_EQ(a[1], 2.0f);
    EXPECT_EQ(b[0], -1.0f);

    const float* rest[] = {left + 3, right + 3};
    ring.write(rest, 2, 3);   // three more fit: four wait
    EXPECT_EQ(ring.size(), 4u);
    ring.write(in, 1, 2);     // two more: the oldest two (3 and 4) are lost; channel 1 gets silence
    EXPECT_EQ(ring.size(), 4u);
    ASSERT_TRUE(ring.read(out, 2, 4));
    EXPECT_EQ(a[0], 5.0f);
    EXPECT_EQ(a[3], 2.0f);
    EXPECT_EQ(b[3], 0.0f);
}

TEST(MultiChannelRingBuffer, AReaderRacingAWriterNeverSeesTornFrames) {
    // Every frame holds the same value in both channels; a torn read would mix two frames.
    MultiChannelRingBuffer<float> ring(2, 256);
    std::atomic<bool> done{false};
    constexpr std::uint32_t wrap = 1 << 20;   // keeps the counted values exact in a float
    std::thread writer([&] {
        std::uint32_t value = 0;
        float frame[16];
        const float* channels[] = {frame, frame};
        while (!done) {
            for (auto& x : frame) {
                x = static_cast<float>(value);
                value = (value + 1) % wrap;
            }
            ring.write(channels, 2, 16);
            std::this_thread::yield();
        }
    });
    float a[32], b[32];
    float* out[] = {a, b};
    int reads = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (reads < 2000 && std::chrono::steady_clock::now() < until) {
        if (!ring.read(out, 2, 32))
            continue;
        ++reads;
        for (int i = 0; i < 32; ++i)
            ASSERT_EQ(a[i], b[i]);
        for (int i = 1; i < 32; ++i)
            ASSERT_EQ(a[i], static_cast<float>((static_cast<std::uint32_t>(a[i - 1]) + 1) % wrap));
    }
    done = true;
    writer.join();
    EXPECT_GT(reads, 0);
}

TEST(SharedPtrHandover, KeepsWhatTheAudioSideMayStillUseAndDeliversTheNewest) {
    SharedPtrHandover<int> handover;
    std::weak_ptr<int> first;
    {
        auto item = std::make_shared<int>(1);
        first = item;
        handover.publish(std::move(item));
    }
    EXPECT_EQ(*handover.current(), 1);
    handover.publish(std::make_shared<int>(2));
    handover.publish(std::make_shared<int>(3));
    EXPECT_FALSE(first.expired());        // the audio side still holds it
    EXPECT_EQ(*handover.current(), 3);    // newest wins
    EXPECT_FALSE(first.expired());        // let go of, but released only by the publishing side
    handover.publish(std::make_shared<int>(4));
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(*handover.newest(), 4);
}

TEST(SharedPtrHandover, NeverDropsTheNewestWhileTheAudioSideSleeps) {
    SharedPtrHandover<int> handover;
    EXPECT_EQ(handover.current(), nullptr);
    std::weak_ptr<int> early;
    for (int i = 0; i < 1000; ++i) {
        auto item = std::make_shared<int>(i);
        if (i == 10)
            early = item;
        handover.publish(std::move(item));
    }
    EXPECT_TRUE(early.expired());   // replaced before the audio side ever saw it
    EXPECT_EQ(*handover.current(), 999);
}

} // namespace
