#pragma once

// Chunks of text made in parallel and handed in order to one consumer, through a small ring of
// reused blocks: the table writers format a large table or a streamed output this way, so that
// the output comes out in order while the memory held stays a few chunks' worth.

#include "output_buffer.h"

#include <cstddef>
#include <functional>

// The text made for one chunk, in a slot of the ring; its memory is kept for the slot's next chunk.
struct ChunkText {
    ByteBlock text;
    ByteBlock head;    // for a stream: its header line, when the chunk has rows
    bool rows = false; // for a stream: whether the chunk has rows
};

// What the pipeline is to go through, known once the input has been checked.
struct ChunkPlan {
    std::size_t chunks = 0;
    std::size_t slotBytes = 0; // about what one chunk's text takes, 0 when not known
};

class OrderedPipeline {
public:
    struct Steps {
        // First check(part) for parts 0..checks-1, on the same threads as the chunks; when one is
        // false nothing else runs.
        std::size_t checks = 0;
        std::function<bool(std::size_t part)> check;
        // Then plan(), once, on one thread while the others wait: the checks have read the input
        // by then, which makes finding where the chunks start cheaper than on a text no one has
        // read.
        std::function<ChunkPlan()> plan;
        // produce(chunk, slot) for each chunk on any thread, and consume(slot) for each chunk in
        // order, one call at a time; a consume() that returns false stops the pipeline (the
        // consumer has failed, or wants no more).
        std::function<void(std::size_t chunk, ChunkText &slot)> produce;
        std::function<bool(ChunkText &slot)> consume;
    };
    enum class End { done, rejected, stopped };

    // Runs the steps on `threads` threads of the work pool, the calling one among them; with one,
    // all of it here. No thread waits to consume: whoever finishes the chunk that is next in order
    // consumes it and those ready after it, then goes back to producing (a consumer woken for
    // every chunk spent most of the run waking up while the producers, their slots all full,
    // waited for it). A chunk is produced only once its slot's previous chunk is consumed.
    // `rejected` when a check fails, `stopped` when consume() says so. A failure to plan, produce
    // or consume stops everyone and is raised once the threads are done; no chunk after the
    // failed one is consumed.
    static End run(const Steps &steps, std::size_t threads);

    // The slots of the ring for a plan on `threads` threads: room for the others to go on while
    // one thread is held up (by a long chunk, or by the system running something else on its
    // core) before they all wait for it; a larger ring touches more memory than it saves in
    // waiting. Slots of a known size come on huge pages, where more of them cost little more.
    static std::size_t ringSlots(std::size_t threads, const ChunkPlan &plan) noexcept;
};
