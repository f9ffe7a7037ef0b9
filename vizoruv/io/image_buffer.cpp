// Allocation, release and copies of ImageBuffer pixel blocks.
#include "vizoruv/io/image_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "sys/threads/threads.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14 on; older kernels refuse it and nothing is readied
#endif

// A large picture's block is touched page by page as it is first written; on 2 MB pages that is
// 512 times fewer faults. Only the part of the block on whole large pages is advised.
void preferLargePages(void* block, size_t length) {
    constexpr uintptr_t kLargePage = uintptr_t(2) << 20;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kLargePage - 1) & ~(kLargePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + length) & ~(kLargePage - 1);
    if (end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

void* allocateLargeBlock(size_t length) {
    if (length < kLargeBlockBytes)
        return std::malloc(length ? length : 1);
    if (length > SIZE_MAX - kLargeBlockBytes)
        return nullptr;
    const size_t rounded = (length + kLargeBlockBytes - 1) & ~(kLargeBlockBytes - 1);
    void* block = std::aligned_alloc(kLargeBlockBytes, rounded);
    if (block)
        preferLargePages(block, rounded);
    return block;
}

struct PageReadier::State {
    std::atomic<bool> stopping{false};
    std::thread thread;
};

PageReadier::PageReadier(void* block, size_t length) : m_state(nullptr) {
    // A smaller block is readied faster than a thread starts.
    constexpr size_t kMinLength = size_t(16) << 20;
    constexpr uintptr_t kSpan = uintptr_t(2) << 20;
    if (!block || length < kMinLength || sys::processorsAvailable() < 2)
        return;
    State* state = new (std::nothrow) State;
    if (!state)
        return;
    const uintptr_t first = reinterpret_cast<uintptr_t>(block);
    const uintptr_t end = first + length;
    try {
        state->thread = std::thread([state, first, end] {
            // Whole pages from the end back, a large page's span at a time: the writer, coming from
            // the start, finds its pages ready until the two meet.
            const uintptr_t pageMask = uintptr_t(sysconf(_SC_PAGESIZE)) - 1;
            const uintptr_t lowest = (first + pageMask) & ~pageMask;
            uintptr_t high = end & ~pageMask;
            while (high > lowest && !state->stopping.load(std::memory_order_relaxed)) {
                uintptr_t from = (high - 1) & ~(kSpan - 1);  // the start of the span that holds high - 1
                if (from < lowest)
                    from = lowest;
                if (madvise(reinterpret_cast<void*>(from), high - from, MADV_POPULATE_WRITE) != 0)
                    break;
                high = from;
            }
        });
    } catch (const std::system_error&) {
        delete state;
        return;
    }
    m_state = state;
}

PageReadier::~PageReadier() {
    stop();
}

void PageReadier::stop() {
    if (!m_state)
        return;
    m_state->stopping.store(true, std::memory_order_relaxed);
    m_state->thread.join();
    delete m_state;
    m_state = nullptr;
}

bool allocateBufferPixels(ImageBuffer* buffer, size_t length) {
    freeImageBuffer(buffer);
    if (length == 0 || length > size_t(INT32_MAX))
        return false;
    // A block of a few large pages is placed on them and cleared (a few microseconds a page); a
    // larger one comes cleared from the system, its inside on large pages, and is readied in the
    // background by the decoder (PageReadier).
    constexpr size_t kClearedFromTheSystem = size_t(32) << 20;
    void* block = nullptr;
    if (length >= kLargeBlockBytes && length < kClearedFromTheSystem) {
        block = allocateLargeBlock(length);
        if (block)
            std::memset(block, 0, length);
    } else {
        block = std::calloc(length, 1);
        if (block)
            preferLargePages(block, length);
    }
    if (!block)
        return false;
    buffer->globalHandle = block;
    buffer->pixels = static_cast<uint8_t*>(block);
    buffer->size = int32_t(length);
    return true;
}

void freeImageBuffer(ImageBuffer* buffer) {
    if (!buffer->globalHandle)
        return;
    std::free(buffer->globalHandle);
    buffer->globalHandle = nullptr;
    buffer->pixels = nullptr;
    buffer->size = 0;
}

bool copyImageBuffer(ImageBuffer* target, const ImageBuffer& source) {
    freeImageBuffer(target);
    bool copied = true;
    if (source.pixels && source.size > 0) {
        copied = allocateBufferPixels(target, size_t(source.size));
        if (copied)
            std::memcpy(target->pixels, source.pixels, size_t(source.size));
    }
    target->bitsPerChannel = source.bitsPerChannel;
    target->channels = source.channels;
    target->noColourManagement = source.noColourManagement;
    target->noSourceContexts = source.noSourceContexts;
    target->width = source.width;
    target->height = source.height;
    target->rowBytes = source.rowBytes;
    target->displayReady = source.displayReady;
    return copied;
}
