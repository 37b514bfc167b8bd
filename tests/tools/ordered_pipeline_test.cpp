// The writers' ordered pipeline: chunks made on several threads reach the one consumer in order,
// through a ring that never grows; failures, a stopping consumer and empty plans end it cleanly.

#include "ordered_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs a pipeline whose chunk texts are their numbers, recording what reaches the consumer.
struct Recorder {
    std::size_t chunks = 0;
    std::size_t slotBytes = 0;
    std::size_t checks = 0;
    std::size_t failingCheck = SIZE_MAX;
    std::size_t throwingChunk = SIZE_MAX;   // produce() throws for it
    std::size_t throwingConsume = SIZE_MAX; // consume() throws for it
    std::size_t lastWanted = SIZE_MAX;      // consume() returns false after it
    std::chrono::microseconds consumeTime{0};

    std::vector<std::size_t> consumed;
    std::atomic<std::size_t> consumedCount = 0;
    std::atomic<std::size_t> produced = 0;
    std::atomic<std::size_t> checked = 0;
    std::atomic<std::size_t> mostAhead = 0; // the largest chunk - consumed seen by a producer
    std::mutex mutex;
    std::set<const ChunkText *> slots;
    std::set<const char *> texts;

    OrderedPipeline::End run(std::size_t threads)
    {
        OrderedPipeline::Steps steps;
        steps.checks = checks;
        steps.check = [this](std::size_t part) {
            ++checked;
            return part != failingCheck;
        };
        steps.plan = [this] { return ChunkPlan{chunks, slotBytes}; };
        steps.produce = [this](std::size_t chunk, ChunkText &slot) {
            const std::size_t ahead = chunk - std::min(chunk, consumedCount.load());
            for (std::size_t m = mostAhead; ahead > m && !mostAhead.compare_exchange_weak(m, ahead);)
                ;
            if (chunk == throwingChunk)
                throw std::runtime_error("chunk " + std::to_string(chunk));
            slot.text.clear();
            OutputBuffer out(&slot.text, 64);
            out.append(std::to_string(chunk));
            out.flush();
            ++produced;
            std::lock_guard lock(mutex);
            slots.insert(&slot);
            texts.insert(slot.text.view().data());
        };
        steps.consume = [this](ChunkText &slot) {
            const std::size_t chunk = std::stoul(std::string(slot.text.view()));
            if (chunk == throwingConsume)
                throw std::runtime_error("consumer at " + std::to_string(chunk));
            if (consumeTime.count() != 0)
                std::this_thread::sleep_for(consumeTime); // a consumer slower than the producers
            consumed.push_back(chunk);
            ++consumedCount;
            return chunk != lastWanted;
        };
        return OrderedPipeline::run(steps, threads);
    }
    bool consumedInOrder() const
    {
        for (std::size_t i = 0; i < consumed.size(); ++i)
            if (consumed[i] != i)
                return false;
        return true;
    }
};

const std::size_t kThreads[] = {1, 2, 8};

} // namespace

TEST(OrderedPipeline, keepsTheOrder)
{
    const struct {
        const char *name;
        std::size_t chunks;
        std::size_t slotBytes;
        std::size_t checks;
    } cases[] = {
        {"zero chunks", 0, 0, 0},
        {"zero chunks after checks", 0, 0, 5},
        {"one chunk", 1, 0, 0},
        {"two chunks", 2, 0, 0},
        {"many chunks", 3000, 0, 0},
        {"many chunks in lent memory after checks", 3000, 64 * 1024, 12},
    };
    for (const std::size_t threads : kThreads) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            Recorder r;
            r.chunks = c.chunks;
            r.slotBytes = c.slotBytes;
            r.checks = c.checks;
            EXPECT_EQ(r.run(threads), OrderedPipeline::End::done);
            EXPECT_EQ(r.consumed.size(), c.chunks);
            EXPECT_TRUE(r.consumedInOrder());
            EXPECT_EQ(r.checked, c.checks);
        }
    }
}

// A failure to produce or consume surfaces once every thread is done; nothing after the failed
// chunk reaches the consumer, and what did is in order. A failed check: nothing is produced.
TEST(OrderedPipeline, failuresStopEverything)
{
    const struct {
        const char *name;
        std::size_t throwingChunk;
        std::size_t throwingConsume;
        std::size_t failingCheck;
        const char *error; // nullptr: rejected
    } cases[] = {
        {"the first chunk fails", 0, SIZE_MAX, SIZE_MAX, "chunk 0"},
        {"a middle chunk fails", 700, SIZE_MAX, SIZE_MAX, "chunk 700"},
        {"the last chunk fails", 1999, SIZE_MAX, SIZE_MAX, "chunk 1999"},
        {"the consumer fails", SIZE_MAX, 300, SIZE_MAX, "consumer at 300"},
        {"a check fails", SIZE_MAX, SIZE_MAX, 3, nullptr},
    };
    for (const std::size_t threads : kThreads) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            Recorder r;
            r.chunks = 2000;
            r.checks = 8;
            r.throwingChunk = c.throwingChunk;
            r.throwingConsume = c.throwingConsume;
            r.failingCheck = c.failingCheck;
            if (c.error) {
                try {
                    r.run(threads);
                    ADD_FAILURE() << "no exception";
                } catch (const std::runtime_error &error) {
                    EXPECT_EQ(std::string(error.what()), c.error);
                }
            } else {
                EXPECT_EQ(r.run(threads), OrderedPipeline::End::rejected);
                EXPECT_EQ(r.produced, 0u);
            }
            EXPECT_TRUE(r.consumedInOrder());
            EXPECT_LE(r.consumed.size(), c.error ? std::min(c.throwingChunk, c.throwingConsume) : 0);
        }
    }
}

// A consumer that wants no more stops the pipeline: nothing after it is consumed, the producers
// stop within a ring's length, and the pipeline says so.
TEST(OrderedPipeline, aConsumerCanStopIt)
{
    for (const std::size_t threads : kThreads) {
        for (const std::size_t last : {std::size_t{0}, std::size_t{250}, std::size_t{1999}}) {
            SCOPED_TRACE("threads " + std::to_string(threads) + ", stopped after " + std::to_string(last));
            Recorder r;
            r.chunks = 2000;
            r.lastWanted = last;
            EXPECT_EQ(r.run(threads), OrderedPipeline::End::stopped);
            EXPECT_EQ(r.consumed.size(), last + 1);
            EXPECT_TRUE(r.consumedInOrder());
            EXPECT_LE(r.produced, last + 1 + OrderedPipeline::ringSlots(threads, {r.chunks, 0}));
        }
    }
}

// With a consumer slower than the producers, the producers wait for the ring: they never run
// more than a ring's length ahead, and the same few slots and texts are used again and again.
TEST(OrderedPipeline, aSlowConsumerDoesNotGrowTheRing)
{
    for (const std::size_t slotBytes : {std::size_t{0}, std::size_t{1} << 20}) {
        SCOPED_TRACE(slotBytes);
        constexpr std::size_t kThreadsHere = 8;
        Recorder r;
        r.chunks = 300;
        r.slotBytes = slotBytes;
        r.consumeTime = std::chrono::microseconds(500);
        EXPECT_EQ(r.run(kThreadsHere), OrderedPipeline::End::done);
        EXPECT_TRUE(r.consumedInOrder());
        EXPECT_EQ(r.consumed.size(), r.chunks);
        const std::size_t ring = OrderedPipeline::ringSlots(kThreadsHere, {r.chunks, slotBytes});
        EXPECT_EQ(ring, (slotBytes ? 4 : 2) * kThreadsHere);
        EXPECT_LT(r.mostAhead, ring);
        EXPECT_LE(r.slots.size(), ring);
        EXPECT_LE(r.texts.size(), ring);
    }
}
