// A cursor over bytes in memory that came from outside: every read says
// whether the bytes were there, and a read that would run past the end
// moves nothing. Parsers check once through it, then run their hot loops
// on the span it vouched for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class byte_cursor {
public:
    byte_cursor() = default;
    byte_cursor(const uint8_t* data, size_t length) : data_(data), length_(data ? length : 0) {}

    size_t position() const { return position_; }
    size_t remaining() const { return length_ - position_; }
    size_t length() const { return length_; }
    bool has(size_t n) const { return n <= remaining(); }
    const uint8_t* here() const { return data_ + position_; }
    const uint8_t* data() const { return data_; }

    bool skip(size_t n) {
        if (!has(n)) return false;
        position_ += n;
        return true;
    }
    // Moves to an absolute position inside the bytes (the end included).
    bool seek(size_t position) {
        if (position > length_) return false;
        position_ = position;
        return true;
    }
    bool bytes(void* out, size_t n) {
        if (!has(n)) return false;
        if (n) std::memcpy(out, here(), n);
        position_ += n;
        return true;
    }
    bool u8(uint8_t* v) { return bytes(v, 1); }
    bool u16le(uint16_t* v) { return little(v, 2); }
    bool u32le(uint32_t* v) { return little(v, 4); }
    bool u64le(uint64_t* v) { return little(v, 8); }
    bool u16be(uint16_t* v) { return big(v, 2); }
    bool u32be(uint32_t* v) { return big(v, 4); }
    // The next n bytes as a cursor of their own; this one moves past them.
    bool sub(size_t n, byte_cursor* out) {
        if (!has(n)) return false;
        *out = byte_cursor(here(), n);
        position_ += n;
        return true;
    }

private:
    template <typename T>
    bool little(T* v, size_t n) {
        if (!has(n)) return false;
        T value = 0;
        for (size_t i = 0; i < n; i++) value |= T(data_[position_ + i]) << (8 * i);
        position_ += n;
        *v = value;
        return true;
    }
    template <typename T>
    bool big(T* v, size_t n) {
        if (!has(n)) return false;
        T value = 0;
        for (size_t i = 0; i < n; i++) value = T(value << 8) | T(data_[position_ + i]);
        position_ += n;
        *v = value;
        return true;
    }

    const uint8_t* data_ = nullptr;
    size_t length_ = 0;
    size_t position_ = 0;
};
