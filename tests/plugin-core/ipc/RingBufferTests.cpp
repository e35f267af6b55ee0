/*
 * Checks a ring buffer of planar audio frames through its return counts and the samples that come
 * back. Sources are filled with values that name their channel and frame, so a misplaced sample is
 * recognised by its value. The tests cover capacity, wrapping, partial transfers, mixing with
 * gain, unequal channel counts and empty calls on one thread, then run one writer against one
 * reader.
 */
#include <plugin-core/ipc/RingBuffer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace brisel {
namespace {

// Planar test audio whose every sample differs: channel c, frame i holds c * 10000 + start + i.
struct Planar {
    Planar(std::size_t channels, std::size_t frames, std::size_t start = 0) : data(channels, std::vector<float>(frames)) {
        // Channel 1, frame 2 with start 3 holds 10005. The largest values used here, around
        // 210000, are whole numbers that a float holds exactly, so the tests can compare with
        // equality.
        for (std::size_t c = 0; c < channels; ++c)
            for (std::size_t i = 0; i < frames; ++i)
                data[c][i] = static_cast<float>(c * 10000 + start + i);
        for (auto& channel : data)
            pointers.push_back(channel.data());
    }
    std::vector<std::vector<float>> data;
    // These point into the vectors of data, so a channel must not be resized beyond its storage
    // while they are in use.
    std::vector<float*> pointers;
    float* const* out() { return pointers.data(); }
    const float* const* in() const { return const_cast<const float* const*>(pointers.data()); }
};

TEST(RingBuffer, CapacityBoundsTheFramesItHolds) {
    struct Case { std::size_t capacity; std::size_t accepted; };
    // The expected count is one less than the capacity, so a ring of capacity 1 is full and empty
    // at once and accepts nothing.
    const Case cases[] = { { 1, 0 }, { 2, 1 }, { 4097, 4096 }, { 7, 6 } };
    for (const auto& c : cases) {
        RingBuffer<float> ring(2, c.capacity);
        Planar source(2, 5000);
        EXPECT_EQ(ring.write(source.in(), 5000), c.accepted) << c.capacity;
        EXPECT_EQ(ring.availableToRead(), c.accepted) << c.capacity;
        EXPECT_EQ(ring.write(source.in(), 1), 0u) << "a full ring takes nothing, capacity " << c.capacity;
        Planar sink(2, 5000);
        EXPECT_EQ(ring.read(sink.out(), 5000), c.accepted);
        for (std::size_t i = 0; i < c.accepted; ++i)
            ASSERT_EQ(sink.data[1][i], source.data[1][i]) << c.capacity << " frame " << i;
    }
}

TEST(RingBuffer, WrappedWritesReadBackInTheOrderWritten) {
    RingBuffer<float> ring(3, 11);   // 10 frames
    std::size_t written = 0, read = 0;
    // Uneven writes and reads walk the indices around the end of the slots several times.
    const std::size_t writes[] = { 7, 6, 9, 3, 10, 1 };
    // The frames waiting after each step are 2, 0, 5, 0, 8 and 0. Each write fits into the 10
    // frames, the fourth read gets 8 of the 10 it asks for, and the 36 frames in total pass the
    // end of the 11 slots three times.
    const std::size_t reads[] = { 5, 8, 4, 10, 2, 9 };
    for (std::size_t step = 0; step < std::size(writes); ++step) {
        // Starting at written makes the samples count on across writes, so the check below needs
        // only the running total of frames read.
        Planar source(3, writes[step], written);
        written += ring.write(source.in(), writes[step]);
        Planar sink(3, reads[step]);
        const std::size_t n = ring.read(sink.out(), reads[step]);
        for (std::size_t c = 0; c < 3; ++c)
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ(sink.data[c][i], static_cast<float>(c * 10000 + read + i)) << "step " << step << " channel " << c;
        read += n;
    }
    EXPECT_EQ(read, written);
}

TEST(RingBuffer, WriteBeyondFreeStoresExactlyTheFreeFrames) {
    RingBuffer<float> ring(1, 9);
    Planar first(1, 5);
    ASSERT_EQ(ring.write(first.in(), 5), 5u);
    Planar second(1, 6, 5);
    // Of the 8 frames the ring holds, 5 are taken, so frames 5, 6 and 7 go in and 8, 9 and 10 are
    // refused.
    EXPECT_EQ(ring.write(second.in(), 6), 3u);
    Planar sink(1, 8);
    // The sink has room for just 8 frames, so the read must stop at what is waiting and not go by
    // the 100 asked for.
    ASSERT_EQ(ring.read(sink.out(), 100), 8u);
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(sink.data[0][i], static_cast<float>(i));
}

TEST(RingBuffer, ReadAndAddSumsIntoTheDestinationWithGain) {
    RingBuffer<float> ring(2, 17);
    Planar source(2, 10);
    ring.write(source.in(), 10);
    // The sink starts with values of its own, offset by 3, so overwriting instead of adding would
    // show. Channel 1, frame 2 becomes 10005 + 0.5 x 10002 = 15006.
    Planar sink(2, 6, 3);
    EXPECT_EQ(ring.readAndAdd(sink.out(), 6, 0.5f), 6u);
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < 6; ++i)
            EXPECT_FLOAT_EQ(sink.data[c][i], (c * 10000 + 3 + i) + 0.5f * (c * 10000 + i));
    // Fewer frames waiting than asked for: only those are added.
    Planar rest(2, 8);
    EXPECT_EQ(ring.readAndAdd(rest.out(), 8, 1.0f), 4u);
    // Frames 6 to 9 were left, so frame 9 lands on index 3, and index 4 keeps the 4 it began with.
    EXPECT_FLOAT_EQ(rest.data[0][3], 3.0f + 9.0f);
    EXPECT_FLOAT_EQ(rest.data[0][4], 4.0f);
}

TEST(RingBuffer, DifferentChannelCountsTouchOnlyTheChannelsBothHave) {
    RingBuffer<float> ring(3, 9);
    Planar mono(1, 4, 1);
    EXPECT_EQ(ring.write(mono.in(), 1, 4), 4u);   // channels 1 and 2 get silence
    Planar two(2, 4);
    // Assigning the same length keeps the storage, so the pointer taken in the constructor still
    // leads to this channel. The 7s must survive, because the silence written to channel 1 adds
    // nothing.
    two.data[1].assign(4, 7.0f);
    EXPECT_EQ(ring.readAndAdd(two.out(), 2, 4, 1.0f), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(two.data[0][i], static_cast<float>(i) + static_cast<float>(1 + i));
        EXPECT_EQ(two.data[1][i], 7.0f);
    }
    EXPECT_EQ(ring.availableToRead(), 0u) << "the skipped channel's frames are consumed too";
}

TEST(RingBuffer, NullOrEmptyTransfersMoveNothing) {
    RingBuffer<float> ring(2, 9);
    Planar source(2, 4);
    EXPECT_EQ(ring.write(nullptr, 4), 0u);
    EXPECT_EQ(ring.write(source.in(), 0), 0u);
    ring.write(source.in(), 4);
    EXPECT_EQ(ring.read(nullptr, 4), 0u);
    // A read without a destination must not consume the frames either.
    EXPECT_EQ(ring.availableToRead(), 4u);
}

TEST(RingBuffer, OneWriterAndOneReaderThreadKeepEveryFrameInOrder) {
    RingBuffer<float> ring(2, 257);
    constexpr std::size_t total = 200000;
    std::thread writer([&] {
        std::size_t sent = 0;
        while (sent < total) {
            // Block sizes vary from 1 to 97 frames and end exactly at the total. At 0 sent the
            // block is 1 frame long, at 1 it is 2, at 3 it is 4.
            const std::size_t n = std::min<std::size_t>(total - sent, 1 + sent % 97);
            Planar block(2, n, sent);
            // Only accepted frames count. When the ring is nearly full, the next block is built
            // from the first refused frame on, so nothing is skipped.
            sent += ring.write(block.in(), n);
        }
    });
    std::size_t received = 0;
    bool inOrder = true;
    while (received < total && inOrder) {
        Planar sink(2, 61);
        // This may return 0 while the writer is behind; the loop then simply tries again.
        const std::size_t n = ring.read(sink.out(), 61);
        for (std::size_t i = 0; i < n; ++i)
            inOrder = inOrder && sink.data[0][i] == static_cast<float>(received + i)
                && sink.data[1][i] == static_cast<float>(10000 + received + i);
        received += n;
    }
    writer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(received, total);
}

} // namespace
} // namespace brisel
