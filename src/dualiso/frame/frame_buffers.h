// Frame-sized buffers of the reconstruction, kept between frames: a
// worker's next frame reuses the blocks of its last one instead of faulting
// in (and the kernel zeroing) fresh pages, which also keeps many frames at
// once from queueing on the process's page-table lock. A block is one
// holder's alone while held; its contents are whatever the last holder
// left (callers that need zeros clear it). Idle blocks are kept up to a
// total size, the oldest let go first.
#pragma once

#include <cstddef>

// At most this many bytes of idle blocks are kept.
constexpr size_t KEPT_FRAME_BUFFER_BYTES = size_t(768) << 20;

void* take_frame_buffer(size_t bytes);       // nullptr when memory is short
void give_back_frame_buffer(void* block, size_t bytes);
void release_idle_frame_buffers();           // frees every idle block
size_t idle_frame_buffer_bytes();

// An array of n elements in such a block, returned when it goes. Not
// initialised.
template <typename T>
class frame_buffer {
public:
    frame_buffer() = default;
    explicit frame_buffer(size_t n) { reset(n); }
    ~frame_buffer() { reset(); }
    frame_buffer(const frame_buffer&) = delete;
    frame_buffer& operator=(const frame_buffer&) = delete;
    frame_buffer(frame_buffer&& o) noexcept : data_(o.data_), n_(o.n_) { o.data_ = nullptr, o.n_ = 0; }
    frame_buffer& operator=(frame_buffer&& o) noexcept {
        if (this != &o) {
            reset();
            data_ = o.data_, n_ = o.n_;
            o.data_ = nullptr, o.n_ = 0;
        }
        return *this;
    }

    // Holds n elements (none when n is 0 or memory is short).
    void reset(size_t n = 0) {
        if (data_) give_back_frame_buffer(data_, n_ * sizeof(T));
        data_ = nullptr;
        n_ = 0;
        if (n == 0) return;
        data_ = static_cast<T*>(take_frame_buffer(n * sizeof(T)));
        if (data_) n_ = n;
    }
    T* get() const { return data_; }
    T& operator[](size_t i) const { return data_[i]; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    T* data_ = nullptr;
    size_t n_ = 0;
};
