#include "ordered_pipeline.h"

#include "utils/mapped_buffer.h"
#include "utils/work_pool.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

namespace {

// Memory for the texts of the ring's slots, in one mapping on huge pages (utils/mapped_buffer.h):
// the slots are filled again and again, but every first touch of a 4 KiB page costs a fault, and
// those faults cost more than the rest of the writing.
class SlotMemory {
public:
    SlotMemory(std::size_t slots, std::size_t slotBytes)
    {
        if (slotBytes == 0 || slots > SIZE_MAX / 2 / slotBytes || slots * slotBytes < MappedBuffer::kHugePageBytes)
            return;
        if (m_memory.resize(MappedBuffer::wholeHugePages(slots * slotBytes)) == 0)
            m_slotBytes = slotBytes;
    }
    // Lends slot i's part to block, where there is such memory.
    void lend(std::size_t i, ByteBlock &block) const noexcept
    {
        if (m_slotBytes != 0)
            block.lend(m_memory.data() + i * m_slotBytes, m_slotBytes);
    }

private:
    MappedBuffer m_memory{FirstTouch::background};
    std::size_t m_slotBytes = 0;
};

} // namespace

std::size_t OrderedPipeline::ringSlots(std::size_t threads, const ChunkPlan &plan) noexcept
{
    return std::min((plan.slotBytes != 0 ? 4 : 2) * threads, plan.chunks);
}

OrderedPipeline::End OrderedPipeline::run(const Steps &steps, std::size_t threads)
{
    const std::size_t checks = steps.checks;
    // made: the plan, where it is made already.
    const auto alone = [&](const ChunkPlan *made) {
        for (std::size_t part = 0; part < checks && !made; ++part)
            if (!steps.check(part))
                return End::rejected;
        const ChunkPlan chunks = made ? *made : steps.plan();
        ChunkText slot;
        for (std::size_t chunk = 0; chunk < chunks.chunks; ++chunk) {
            steps.produce(chunk, slot);
            if (!steps.consume(slot))
                return End::stopped;
        }
        return End::done;
    };
    if (threads <= 1)
        return alone(nullptr);
    struct Slot {
        ChunkText text;
        std::size_t chunk = SIZE_MAX; // the chunk whose text is ready here
    };
    std::vector<Slot> slots;
    std::optional<SlotMemory> memory;
    std::mutex mutex;
    std::condition_variable changed; // producers wait here: for the plan, or for their slot
    std::size_t claimed = 0;     // tasks handed out: the checks, then the chunks
    std::size_t checksDone = 0;
    bool rejected = false;       // a check failed
    bool stopped = false;        // the consumer wants no more
    bool planned = false;
    std::size_t chunks = 0;
    std::size_t consumed = 0;    // chunks consumed, in order
    std::size_t waiting = 0;
    bool consuming = false; // a thread is consuming: the others leave it to that one
    bool stop = false;
    std::exception_ptr error; // the first failure: everyone stops

    const auto fail = [&] {
        if (!error)
            error = std::current_exception();
        stop = true;
        changed.notify_all();
    };
    const auto wait = [&](std::unique_lock<std::mutex> &lock) {
        ++waiting;
        changed.wait(lock);
        --waiting;
    };
    // Runs step without the lock, which is held again on return; false, with the failure
    // recorded, when it throws.
    const auto unlocked = [&](std::unique_lock<std::mutex> &lock, auto &&step) {
        lock.unlock();
        try {
            step();
        } catch (...) {
            lock.lock();
            fail();
            return false;
        }
        lock.lock();
        return true;
    };
    // The plan and the ring of slots for it, with the lock held on entry and on return.
    const auto makePlan = [&](std::unique_lock<std::mutex> &lock) {
        ChunkPlan made{};
        std::vector<Slot> ring;
        const bool ready = unlocked(lock, [&] {
            made = steps.plan();
            ring = std::vector<Slot>(ringSlots(threads, made));
            memory.emplace(ring.size(), made.slotBytes);
            for (std::size_t i = 0; i < ring.size(); ++i)
                memory->lend(i, ring[i].text.text);
        });
        if (!ready)
            return;
        slots = std::move(ring);
        chunks = made.chunks;
        planned = true;
        if (waiting != 0)
            changed.notify_all();
    };
    // Consumes the chunks that are ready in order, with the lock held on entry and on return.
    const auto consumeReady = [&](std::unique_lock<std::mutex> &lock) {
        consuming = true;
        while (!stop && consumed < chunks && slots[consumed % slots.size()].chunk == consumed) {
            ChunkText &text = slots[consumed % slots.size()].text;
            bool more = true;
            if (!unlocked(lock, [&] { more = steps.consume(text); }))
                break;
            ++consumed;
            if (!more) {
                stopped = stop = true;
                changed.notify_all();
                break;
            }
            if (waiting != 0)
                changed.notify_all();
        }
        consuming = false;
    };
    const auto work = [&] {
        std::unique_lock lock(mutex);
        for (;;) {
            if (!stop && claimed < checks) {
                const std::size_t part = claimed++;
                bool passed = false;
                if (!unlocked(lock, [&] { passed = steps.check(part); }))
                    return;
                ++checksDone;
                if (!passed) {
                    rejected = stop = true;
                    changed.notify_all();
                    return;
                }
                if (checksDone == checks)
                    makePlan(lock);
                continue;
            }
            // Every check is handed out: the chunks come once they have all passed.
            while (!stop && !planned)
                wait(lock);
            if (stop || claimed == checks + chunks)
                return;
            const std::size_t chunk = claimed++ - checks;
            // A chunk's slot is free once the chunk a ring's length before it is consumed.
            while (!stop && chunk >= consumed + slots.size())
                wait(lock);
            if (stop)
                return;
            Slot &slot = slots[chunk % slots.size()];
            if (!unlocked(lock, [&] { steps.produce(chunk, slot.text); }))
                return;
            slot.chunk = chunk;
            // Whoever consumes sees this chunk before it stops, as it looks under the lock.
            if (!consuming && chunk == consumed)
                consumeReady(lock);
        }
    };
    if (checks == 0) {
        std::unique_lock lock(mutex);
        makePlan(lock);
        if (error)
            std::rethrow_exception(error);
        if (chunks <= 1) {
            const ChunkPlan made{chunks, 0};
            lock.unlock();
            return alone(&made);
        }
    }
    // Every thread that joins takes the next task until none is left; one that comes late finds
    // none and leaves. Each waits only for tasks others have begun.
    workPool().parallelFor(threads, [&](std::size_t) { work(); });
    // Every check was handed out before anything else, and each ran to its end.
    if (rejected)
        return End::rejected;
    if (error)
        std::rethrow_exception(error);
    return stopped ? End::stopped : End::done;
}
