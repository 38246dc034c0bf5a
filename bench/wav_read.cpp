// Sequential reading of a ten-minute WAV (48 kHz stereo 16-bit, 25 fps x
// 600 s) in 128 KiB pieces: through the block map, through the walk of the
// frame index, and reading a plain file of the same size, all on tmpfs.
//
// Usage: bench_wav_read [seconds]   (default 600)
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "krx_writer/krx_writer.h"
#include "container/recording.h"
#include "products/audio_wav.h"

namespace {

constexpr uint32_t PIECE = 128 * 1024;

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Reads the whole file through `read`, returning a checksum of the audio
// part (the header carries random digits) and the time taken.
template <typename Read>
double read_all(uint32_t size, Read read, uint64_t* checksum) {
    std::vector<uint8_t> buf(PIECE);
    uint64_t sum = 0;
    auto t0 = std::chrono::steady_clock::now();
    // Offsets advance by whole pieces whatever was returned, so two passes hash the same positions
    // only if their reads return the same lengths. A return of 0 ends the pass early.
    for (uint32_t off = 0; off < size; off += PIECE) {
        uint32_t got = read(buf.data(), off, PIECE);
        if (got == 0) break;
        // One byte in 64 is hashed, 2048 per full piece, which keeps the checksum cheap beside the
        // reads being timed. Multiplying by 31 makes the order count. In the first piece the first
        // byte hashed is at offset 1728, the first multiple of 64 past the header limit.
        for (uint32_t i = 0; i < got; i += 64)
            if (off + i >= 1690) sum = sum * 31 + buf[i];
    }
    double t = seconds_since(t0);
    *checksum = sum;
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t seconds = argc > 1 ? uint32_t(atoi(argv[1])) : 600;
    char tmpl[] = "/dev/shm/krxfs-bench-wav-XXXXXX";
    if (!mkdtemp(tmpl)) {
        perror("mkdtemp");
        return 1;
    }
    std::string dir = tmpl;

    krx_recording_plan plan;
    plan.path = dir + "/clip.KRX";
    // At the default 600 seconds this is 15000 frames. Each frame's share of the sound is 48000 *
    // 2 * 2 / 25 = 7680 bytes, so the tiny 16 x 8 picture adds little to the recording.
    plan.frame_count = 25 * seconds;
    plan.width = 16;
    plan.height = 8;
    plan.fps_numerator = 25;
    plan.fps_denominator = 1;
    plan.audio = true;
    plan.audio_channels = 2;
    plan.audio_rate = 48000;
    plan.audio_bits = 16;
    std::string error;
    auto t0 = std::chrono::steady_clock::now();
    if (!write_recording(plan, &error)) {
        fprintf(stderr, "write_recording: %s\n", error.c_str());
        return 1;
    }
    printf("recording: %u frames written in %.2f s\n", plan.frame_count, seconds_since(t0));

    const uint32_t size = wav_file_size(plan.path);
    // The division rounds up to count the short last piece: 115200000 bytes of audio alone would
    // take 879 reads.
    printf("WAV size: %u bytes, %u reads of %u bytes\n", size, (size + PIECE - 1) / PIECE, PIECE);

    // Plain file of the same size on the same tmpfs.
    std::string plain = dir + "/plain.bin";
    {
        int fd = open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<uint8_t> block(1 << 20, 0x5A);
        // The last write is cut to the bytes still missing, so the file ends exactly at size.
        for (uint64_t done = 0; done < size; done += block.size())
            if (write(fd, block.data(), std::min<uint64_t>(block.size(), size - done)) < 0) break;
        close(fd);
    }
    uint64_t sum_plain = 0, sum_cached = 0, sum_walk = 0;
    int fd = open(plain.c_str(), O_RDONLY);
    // The baseline goes through the same loop and checksum as the other passes, so the ratios
    // compare only the way bytes are fetched. Its filler content gives a sum that is not compared
    // with the others.
    double t_plain = read_all(size, [&](uint8_t* b, uint32_t off, uint32_t n) {
        ssize_t r = pread(fd, b, n, off);
        return r > 0 ? uint32_t(r) : 0u;
    }, &sum_plain);
    close(fd);

    // This pass must come before the next one, since it bears the cost of building the block map.
    // A negative result becomes 0, which ends the loop instead of turning into a huge length.
    double t_first = read_all(size, [&](uint8_t* b, uint32_t off, uint32_t n) {
        return uint32_t(std::max<int32_t>(0, wav_read(plan.path, b, off, n)));
    }, &sum_cached);
    // Overwrites the first pass's sum, so the final comparison concerns the second pass.
    double t_cached = read_all(size, [&](uint8_t* b, uint32_t off, uint32_t n) {
        return uint32_t(std::max<int32_t>(0, wav_read(plan.path, b, off, n)));
    }, &sum_cached);
    double t_walk = read_all(size, [&](uint8_t* b, uint32_t off, uint32_t n) {
        return wav_read_uncached(plan.path, b, off, n);
    }, &sum_walk);

    printf("plain file (tmpfs, pread):   %8.3f s\n", t_plain);
    printf("block map, first pass:       %8.3f s  (includes building the map)\n", t_first);
    printf("block map, second pass:      %8.3f s  ratio to plain file %.1f\n", t_cached, t_cached / t_plain);
    printf("index walk on every read:    %8.3f s  ratio to plain file %.1f\n", t_walk, t_walk / t_plain);
    printf("index walk / block map:      %8.1f\n", t_walk / t_cached);
    printf("audio bytes agree: %s\n", sum_cached == sum_walk ? "yes" : "NO");

    release_recordings();
    std::system(("rm -rf '" + dir + "'").c_str());
    // The exit status carries the checksum result, so a script can detect a mismatch without
    // parsing the output.
    return sum_cached == sum_walk ? 0 : 1;
}
