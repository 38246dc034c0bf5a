#include "dualiso/frame/frame_buffers.h"

#include <mutex>
#include <new>
#include <vector>

namespace {

struct idle_block {
    void* block;
    size_t bytes;
};

// Oldest first. The list is never destroyed: a worker that gives a block
// back while the process ends still finds it, and the blocks it holds stay
// reachable, so a leak check at exit sees only real leaks.
std::mutex idle_lock;
std::vector<idle_block>& idle = *new std::vector<idle_block>;
size_t idle_bytes = 0;

}  // namespace

void* take_frame_buffer(size_t bytes) {
    {
        std::lock_guard<std::mutex> hold(idle_lock);
        // The smallest idle block that holds the request without wasting
        // more than its size again.
        size_t best = idle.size();
        for (size_t i = 0; i < idle.size(); i++)
            if (idle[i].bytes >= bytes && idle[i].bytes / 2 <= bytes &&
                (best == idle.size() || idle[i].bytes < idle[best].bytes))
                best = i;
        if (best < idle.size()) {
            void* block = idle[best].block;
            idle_bytes -= idle[best].bytes;
            idle.erase(idle.begin() + long(best));
            return block;
        }
    }
    return ::operator new(bytes, std::nothrow);
}

void give_back_frame_buffer(void* block, size_t bytes) {
    if (!block) return;
    bool kept = false;
    {
        std::lock_guard<std::mutex> hold(idle_lock);
        try {
            idle.push_back({block, bytes});
            idle_bytes += bytes;
            kept = true;
        } catch (const std::bad_alloc&) {
        }
    }
    if (!kept) ::operator delete(block);
    // Over the total, the oldest blocks go (freed outside the lock).
    for (;;) {
        void* oldest = nullptr;
        {
            std::lock_guard<std::mutex> hold(idle_lock);
            if (idle_bytes <= KEPT_FRAME_BUFFER_BYTES || idle.empty()) return;
            oldest = idle.front().block;
            idle_bytes -= idle.front().bytes;
            idle.erase(idle.begin());
        }
        ::operator delete(oldest);
    }
}

void release_idle_frame_buffers() {
    std::vector<idle_block> all;
    {
        std::lock_guard<std::mutex> hold(idle_lock);
        all.swap(idle);
        idle_bytes = 0;
    }
    for (const idle_block& b : all) ::operator delete(b.block);
}

size_t idle_frame_buffer_bytes() {
    std::lock_guard<std::mutex> hold(idle_lock);
    return idle_bytes;
}
