/*
 * Compresses a developed RGB image in memory through TurboJPEG and copies the result into the
 * caller's vector, which stays untouched on failure.
 */
#include "products/jpeg_encoder.h"

#include <turbojpeg.h>

#include <memory>

namespace {

struct compressor_closer {
    void operator()(void* handle) const { tjDestroy(handle); }
};
struct jpeg_buffer_free {
    void operator()(unsigned char* p) const { tjFree(p); }
};

}  // namespace

bool encode_jpeg(const developed_image& image, int quality, std::vector<uint8_t>* out) {
    if (image.width == 0 || image.height == 0 || image.rgb.size() < size_t(image.width) * image.height * 3)
        return false;
    // JPEG stores each side in 16 bits.
    if (image.width > 65535 || image.height > 65535) return false;
    std::unique_ptr<void, compressor_closer> handle(tjInitCompress());
    if (!handle) return false;
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // Pitch 0 means tightly packed rows; the null buffer makes the library allocate one.
    const int failed = tjCompress2(handle.get(), image.rgb.data(), int(image.width), 0, int(image.height), TJPF_RGB,
                                   &jpeg, &size, TJSAMP_420, quality, TJFLAG_FASTDCT);
    // Owned before the failure test, so a buffer left by a failed call is freed too.
    std::unique_ptr<unsigned char, jpeg_buffer_free> owned(jpeg);
    if (failed != 0 || jpeg == nullptr) return false;
    out->assign(jpeg, jpeg + size);
    return true;
}
