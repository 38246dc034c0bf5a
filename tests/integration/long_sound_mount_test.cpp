// Sound longer than a RIFF file can hold, as players and editors meet it
// through the mount: an RF64 file with its ds64 chunk whose whole duration
// is there and whose last samples are the recording's. The recording is a
// sparse file: its long audio blocks are holes (recorded silence) and only
// the last block holds written samples, so the fixture costs no disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "products/handmade_recording.h"
#include "support/mount_fixture.h"
#include "support/tool_runner.h"

namespace {

constexpr uint32_t FRAMES = 22400;              // at 1 fps: 22,400 s
constexpr uint64_t BYTES_PER_SECOND = 192000;   // 48 kHz stereo 16-bit
constexpr uint64_t AUDIO = FRAMES * BYTES_PER_SECOND;  // 4,300,800,000 bytes
constexpr uint32_t HOLES = 4;                   // silent blocks, each below the 1 GiB a block may have
constexpr uint32_t HOLE = 1070000000u;
constexpr uint32_t TAIL = uint32_t(AUDIO - uint64_t(HOLES) * HOLE);  // the written block at the end

uint8_t tail_byte(uint32_t i) { return uint8_t(i * 7 + i / 251 + 3); }

// Writes a block's record at *at and moves past the block (record and payload).
template <typename Record>
bool put_block(int fd, uint64_t* at, Record record, uint64_t payload) {
    auto* h = reinterpret_cast<krx_block_header*>(&record);
    h->block_size = uint32_t(sizeof record + payload);
    if (pwrite(fd, &record, sizeof record, off_t(*at)) != ssize_t(sizeof record)) return false;
    *at += sizeof record + payload;
    return true;
}

bool write_long_sound(const std::string& path) {
    int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0) return false;
    uint64_t at = 0;
    bool ok = put_block(fd, &at, handmade_krxi(1, 1), 0) &&
              put_block(fd, &at, handmade_wavi(2, 48000, BYTES_PER_SECOND, 16), 0) &&
              put_block(fd, &at, handmade_rawi(16, 8), 0);
    for (uint32_t i = 0; ok && i < HOLES; i++) ok = put_block(fd, &at, handmade_audf(10 + i), HOLE);
    std::vector<uint8_t> tail(TAIL);
    for (uint32_t i = 0; i < TAIL; i++) tail[i] = tail_byte(i);
    const uint64_t tail_at = at + sizeof(audf_block);
    ok = ok && put_block(fd, &at, handmade_audf(10 + HOLES), TAIL) &&
         pwrite(fd, tail.data(), tail.size(), off_t(tail_at)) == ssize_t(tail.size());
    for (uint32_t f = 0; ok && f < FRAMES; f++) ok = put_block(fd, &at, handmade_vidf(100 + f), 0);
    return close(fd) == 0 && ok;
}

std::string one_line(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

TEST_F(mount_test, sound_past_four_gibibytes_is_whole_in_an_rf64_file) {
    for (const char* tool : {"ffprobe", "ffmpeg", "sox", "mediainfo"})
        if (!tool_available(tool)) GTEST_SKIP() << "no " << tool;
    ASSERT_TRUE(write_long_sound(fs.src("long.KRX")));
    ASSERT_TRUE(fs.mount());
    auto names = fs.list("long.KRX");
    ASSERT_TRUE(names);
    std::string all;
    for (const std::string& n : *names) all += n + " ";
    EXPECT_NE(std::string::npos, all.find("long.wav ")) << all << fs.stderr_text().substr(0, 3000);
    const std::string wav = fs.mnt("long.KRX/long.wav");
    struct stat st;
    ASSERT_EQ(0, stat(wav.c_str(), &st));
    EXPECT_EQ(off_t(1726 + AUDIO), st.st_size);

    // The header: RF64 with the 64-bit sizes, then the broadcast and iXML chunks.
    int fd = open(wav.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    uint8_t header[1726];
    EXPECT_EQ(ssize_t(sizeof header), pread(fd, header, sizeof header, 0));
    close(fd);
    uint64_t data_size = 0;
    std::memcpy(&data_size, header + 28, 8);
    EXPECT_EQ(0, std::memcmp(header, "RF64\xFF\xFF\xFF\xFFWAVEds64", 16));
    EXPECT_EQ(AUDIO, data_size);
    EXPECT_EQ(0, std::memcmp(header + 48, "bext", 4));
    EXPECT_EQ(0, std::memcmp(header + 662, "iXML", 4));

    const std::string quoted = "'" + wav + "'";
    EXPECT_EQ("22400.000000", one_line(run_tool("ffprobe -v error -show_entries stream=duration -of csv=p=0 " + quoted)));
    EXPECT_EQ("22400000", one_line(run_tool("mediainfo --Inform='Audio;%Duration%' " + quoted)));

    // The last 1000 sample frames are the recording's last bytes, as ffmpeg
    // finds them by seeking and as sox reads them at the end of the whole
    // file (which also shows every sample frame before them is there).
    auto same_as_the_recording = [](const std::string& decoded) {
        if (decoded.size() != 4000) return false;
        for (uint32_t i = 0; i < 4000; i++)
            if (uint8_t(decoded[i]) != tail_byte(TAIL - 4000 + i)) return false;
        return true;
    };
    const uint64_t frames_total = AUDIO / 4;
    EXPECT_TRUE(same_as_the_recording(run_tool("ffmpeg -v error -ss " + std::to_string(FRAMES - 1000.0 / 48000) +
                                               " -i " + quoted + " -f s16le - 2>/dev/null")));
    EXPECT_TRUE(same_as_the_recording(run_tool("sox " + quoted + " -t raw -e signed -b 16 - trim " +
                                               std::to_string(frames_total - 1000) + "s 2>/dev/null")));
}

}  // namespace
