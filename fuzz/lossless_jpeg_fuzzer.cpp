// Lossless JPEG decoder: arbitrary bytes are opened as a stream and decoded
// into a buffer of exactly width x height samples, so any write past the frame
// or read past the stream shows up under the address sanitizer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "container/lossless_jpeg.h"

namespace {
// Keeps one input from allocating more than 32 MB of output.
constexpr uint64_t MAX_SAMPLES = uint64_t(16) << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lossless_jpeg_ptr decoder;
    int width = 0, height = 0, precision = 0;
    if (lossless_jpeg_open(data, size, &decoder, &width, &height, &precision) != LJ92_OK) return 0;
    if (!decoder || width <= 0 || height <= 0 || precision < 1 || precision > 16) __builtin_trap();
    const uint64_t samples = uint64_t(width) * uint64_t(height);
    if (samples > MAX_SAMPLES) return 0;
    std::unique_ptr<uint16_t[]> out(new (std::nothrow) uint16_t[size_t(samples)]);
    if (!out) return 0;
    lossless_jpeg_decode(decoder.get(), out.get());
    return 0;
}
