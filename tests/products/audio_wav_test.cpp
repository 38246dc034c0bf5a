// The virtual WAV file: header layout, size from the video duration, byte
// ranges against the recorded audio, the block map against the walk of the
// index, bad blocks, and what real audio tools make of the file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "container/recording.h"
#include "container/frame_index.h"
#include "krx_writer/krx_writer.h"
#include "products/audio_wav.h"
#include "products/handmade_recording.h"
#include "support/tool_runner.h"
#include "products/wav_header.h"

namespace {


// Copies the bytes instead of casting the pointer, because the header fields sit at offsets of a
// plain byte array with no alignment promise. The value comes out in the byte order of the host,
// so comparing it with RIFF sizes assumes a little-endian machine, unlike le16, which puts its
// value together byte by byte.
uint32_t le32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// The explicit length keeps zero bytes in the string, so padding takes part in the comparisons.
// Building the string from the pointer alone would stop at the first zero and hide garbage behind
// it.
std::string field(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// Baseline records that the header tests use as they are or change one field at a time. The value
// initialisation of r matters: both memcpy calls leave out the terminator, and the zeroed rest of
// the arrays supplies it.
wav_header_records sample_records() {
    wav_header_records r{};
    r.krxi = handmade_krxi(24000, 1001);
    r.wavi = handmade_wavi(2, 48000, 192000, 16);
    // The clock fields count like struct tm: year 116 is 1900 + 116 = 2016 and month 1 is
    // February, which is why the Layout test expects "2016:02:19".
    r.rtci.year = 116;
    r.rtci.month = 1;
    r.rtci.day = 19;
    r.rtci.hour = 12;
    r.rtci.minute = 34;
    r.rtci.second = 56;
    std::memcpy(r.idnt.camera_name, "Canon EOS 5D Mark III", 21);
    r.idnt.camera_model = 285;
    // Ten digits are stored, but the source reference takes just the first eight, "01234567".
    std::memcpy(r.idnt.camera_serial, "0123456789", 10);
    return r;
}

// The expected size is the header plus frames * fps_den / fps_num * bytes_per_second, so it
// follows the video and not the recorded sound. For the first case, 100 * 1001 / 24000 s * 192000
// gives 800800 bytes, and with the 1690 of the header 802490. A zero numerator means no duration
// can be formed and the size is 0, while a zero denominator, byte rate or frame count leaves a
// header without sound.
TEST(WavSize, FromVideoDuration) {
    struct Case {
        const char* name;
        uint32_t frames, fps_num, fps_den, bytes_per_second;
        uint64_t size;
    };
    // The two border cases run at 48000 frames per second, so that each video frame stands for
    // 192000 / 48000 = 4 bytes, one sample frame. That lets the frame count step over the 32-bit
    // limit by the smallest possible amount: 4294965604 bytes of sound still fit the 1690-byte
    // header, and 4 more switch to the one of 1726 bytes.
    const Case cases[] = {
        {"100 frames at 24000/1001", 100, 24000, 1001, 192000, 802490},
        {"25 fps, one second", 25, 25, 1, 192000, 1690 + 192000},
        {"division truncates", 1, 3, 1, 10, 1690 + 3},
        {"no frame rate", 100, 0, 1001, 192000, 0},
        {"zero byte rate", 100, 25, 1, 0, 1690},
        {"zero denominator", 100, 25, 0, 192000, 1690},
        {"no frames", 0, 25, 1, 192000, 1690},
        // the most sound a RIFF file holds, and one sample frame more: RF64 with its ds64 chunk
        {"the longest RIFF file", (0xFFFFFFFFu - 1690) / 4, 48000, 1, 192000, 1690 + ((0xFFFFFFFFu - 1690) & ~3u)},
        {"one sample frame more", (0xFFFFFFFFu - 1690) / 4 + 1, 48000, 1, 192000, 1726 + ((0xFFFFFFFFull - 1690) & ~3ull) + 4},
        {"eight hours", 720000, 25, 1, 192000, 1726 + 720000ull / 25 * 192000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        krxi_block k = handmade_krxi(c.fps_num, c.fps_den);
        wavi_block w = handmade_wavi(2, 48000, c.bytes_per_second, 16);
        EXPECT_EQ(c.size, wav_size_for_frames(c.frames, k, w));
    }
}

// Pins each chunk to its absolute offset. The offsets add up from the chunk sizes, each with 8
// bytes for id and length: 12 + 8 + 606 = 626 for iXML, + 8 + 1024 = 1658 for fmt, + 8 + 16 = 1682
// for data, + 8 = 1690 where the sound starts. Changing one chunk's size moves everything behind
// it.
TEST(WavHeader, Layout) {
    wav_header_records r = sample_records();
    uint8_t h[WAV_HEADER_SIZE];
    build_wav_header(r, 802490, h);
    const int number = wav_source_number(r);

    EXPECT_EQ("RIFF", field(h, 4));
    // The RIFF length leaves out its own 8 bytes of id and length, whereas the data length at the
    // end leaves out the whole header.
    EXPECT_EQ(802490u - 8, le32(h + 4));
    EXPECT_EQ("WAVE", field(h + 8, 4));
    EXPECT_EQ("bext", field(h + 12, 4));
    EXPECT_EQ(606u, le32(h + 16));
    EXPECT_EQ(std::string(256, '\0'), field(h + 20, 256));
    EXPECT_EQ(std::string("Canon EOS 5D Mark III") + std::string(11, '\0'), field(h + 276, 32));
    char ref[64];
    // The reference fills its 32 bytes exactly: "JPCAN" and the model in four digits make 9, the
    // serial 8, the time of day 6 and the source number 9. No room is left for a terminator, so
    // the comparison takes 32 bytes and not a C string.
    snprintf(ref, sizeof ref, "JPCAN0285" "01234567" "123456" "%09d", number);
    EXPECT_EQ(std::string(ref, 32), field(h + 308, 32));
    EXPECT_EQ("2016:02:19", field(h + 340, 10));
    EXPECT_EQ("12:34:56", field(h + 350, 8));
    // The remainder of the bext chunk, from the end of the time to the start of iXML, has to be
    // zero.
    EXPECT_EQ(std::string(626 - 358, '\0'), field(h + 358, 626 - 358));

    EXPECT_EQ("iXML", field(h + 626, 4));
    EXPECT_EQ(1024u, le32(h + 630));
    const std::string ixml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><BWFXML><IXML_VERSION>1.5</IXML_VERSION>"
        "<PROJECT>Zephyrine</PROJECT><NOTE></NOTE><CIRCLED>FALSE</CIRCLED>"
        "<BLACKMAGIC-KEYWORDS></BLACKMAGIC-KEYWORDS><TAPE>1</TAPE><SCENE>1</SCENE>"
        "<BLACKMAGIC-SHOT>1</BLACKMAGIC-SHOT><TAKE>1</TAKE><BLACKMAGIC-ANGLE>ms</BLACKMAGIC-ANGLE>"
        "<SPEED><MASTER_SPEED>24000/1001</MASTER_SPEED><CURRENT_SPEED>24000/1001</CURRENT_SPEED>"
        "<TIMECODE_RATE>24000/1001</TIMECODE_RATE><TIMECODE_FLAG>NDF</TIMECODE_FLAG></SPEED></BWFXML>";
    // The chunk has a fixed length of 1024 whatever the text needs, with zeros after the closing
    // tag. This keeps the later offsets independent of how many digits the frame rate has.
    EXPECT_EQ(ixml + std::string(1024 - ixml.size(), '\0'), field(h + 634, 1024));

    EXPECT_EQ("fmt ", field(h + 1658, 4));
    EXPECT_EQ(16u, le32(h + 1662));
    EXPECT_EQ(1, le16(h + 1666));
    EXPECT_EQ(2, le16(h + 1668));
    EXPECT_EQ(48000u, le32(h + 1670));
    EXPECT_EQ(192000u, le32(h + 1674));
    // Bytes per sample frame: 2 channels * 16 bits / 8 = 4.
    EXPECT_EQ(4, le16(h + 1678));
    EXPECT_EQ(16, le16(h + 1680));
    EXPECT_EQ("data", field(h + 1682, 4));
    EXPECT_EQ(802490u - 1690, le32(h + 1686));
}

// The iXML's time-code flag agrees with the frames' time code: only
// 30000/1001 is a drop-frame rate.
TEST(WavHeader, SoundPastFourGibibytesIsAnRf64FileWithTheSameChunks) {
    wav_header_records r = sample_records();
    // The largest multiple of 4 that still fits beside the header: 4294967295 - 1690 = 4294965605,
    // rounded down to 4294965604. The whole file is then 4294967294 bytes, one below the 32-bit
    // maximum.
    const uint64_t largest_riff = 1690 + ((0xFFFFFFFFull - 1690) & ~3ull);
    uint8_t riff[WAV_RF64_HEADER_SIZE];
    build_wav_header(r, largest_riff, riff);
    EXPECT_EQ(1690u, wav_header_size(largest_riff));
    EXPECT_EQ("RIFF", field(riff, 4));
    EXPECT_EQ(largest_riff - 8, le32(riff + 4));

    // 4300800000 bytes of sound are more than 32 bits can hold. The header grows by 36 bytes, the
    // 8 of the ds64 chunk's id and length and its 28 of content.
    const uint64_t size = 1726 + 4300800000ull;
    EXPECT_EQ(1726u, wav_header_size(size));
    uint8_t h[WAV_RF64_HEADER_SIZE];
    build_wav_header(r, size, h);
    uint64_t sizes[3];
    // Three 64-bit values follow the ds64 chunk header: file size less 8, bytes of sound, and the
    // number of sample frames, here 4300800000 / 4. They are copied out because offset 20 of a
    // byte array need not be aligned for 64-bit access.
    std::memcpy(sizes, h + 20, sizeof sizes);
    EXPECT_EQ("RF64", field(h, 4));
    // In RF64 the 32-bit length is set to all ones to send the reader to the ds64 chunk; the data
    // chunk's length at 1722 is treated the same way.
    EXPECT_EQ(0xFFFFFFFFu, le32(h + 4));
    EXPECT_EQ("WAVE", field(h + 8, 4));
    EXPECT_EQ("ds64", field(h + 12, 4));
    EXPECT_EQ(28u, le32(h + 16));
    EXPECT_EQ(size - 8, sizes[0]);
    EXPECT_EQ(4300800000ull, sizes[1]);
    EXPECT_EQ(4300800000ull / 4, sizes[2]);
    // The length of the ds64 chunk's optional table, which is empty. It ends the chunk at 48, so
    // the bext chunk starts there instead of at 12.
    EXPECT_EQ(0u, le32(h + 44));
    // The chunks of the RIFF header follow unchanged, 36 bytes later.
    uint8_t small[WAV_HEADER_SIZE];
    build_wav_header(r, 802490, small);
    // Compares from the bext id up to and including the data id, 1674 bytes. The last 4 bytes of
    // the header are left out because the data length has to differ.
    EXPECT_EQ(0, std::memcmp(small + 12, h + 48, 1690 - 12 - 4));
    EXPECT_EQ("data", field(h + 1718, 4));
    EXPECT_EQ(0xFFFFFFFFu, le32(h + 1722));
}

// Expects DF for 30000/1001 and 60000/1001. The denominator alone does not decide it, since
// 24000/1001 is NDF, and neither does the nominal rate, since 30/1 and 60/1 are NDF too.
TEST(WavHeader, TimeCodeFlagIsDropFrameOnlyAtNtscRates) {
    // Each searched text begins with the opening tag, because a bare "DF<" would also be found
    // inside "NDF<".
    const struct {
        uint32_t numerator, denominator;
        const char* flag;
    } cases[] = {{30000, 1001, "<TIMECODE_FLAG>DF<"},  {24000, 1001, "<TIMECODE_FLAG>NDF<"},
                 {25, 1, "<TIMECODE_FLAG>NDF<"},       {30, 1, "<TIMECODE_FLAG>NDF<"},
                 {60000, 1001, "<TIMECODE_FLAG>DF<"},  {60, 1, "<TIMECODE_FLAG>NDF<"}};
    for (const auto& c : cases) {
        wav_header_records r = sample_records();
        r.krxi.fps_numerator = c.numerator;
        r.krxi.fps_denominator = c.denominator;
        uint8_t h[WAV_HEADER_SIZE];
        build_wav_header(r, 5000, h);
        EXPECT_NE(std::string::npos, field(h + 634, 1024).find(c.flag)) << c.numerator << "/" << c.denominator;
    }
}

// Values too wide for their fields must be cut at the field's end and must not push into the next
// one. The arrays without a terminator also show that reading them stops at their own length.
TEST(WavHeader, OutOfRangeFieldsStayInTheirPlace) {
    wav_header_records r = sample_records();
    r.rtci.year = 65535;
    r.rtci.month = 65535;
    r.rtci.hour = 65535;
    std::memset(r.idnt.camera_name, 'N', sizeof r.idnt.camera_name);      // no terminator
    std::memset(r.idnt.camera_serial, 'S', sizeof r.idnt.camera_serial);  // no terminator
    // Printed as a signed 32-bit number: 0x80000285 is -2147483648 + 645 = -2147483003. Those 11
    // characters replace the usual 4, so the 8 of the serial and the hour "65535" end at 29 and
    // just 3 characters remain for the rest of the reference.
    r.idnt.camera_model = 0x80000285;
    uint8_t h[WAV_HEADER_SIZE];
    build_wav_header(r, 5000, h);
    EXPECT_EQ(std::string(32, 'N'), field(h + 276, 32));
    EXPECT_EQ("JPCAN-2147483003SSSSSSSS65535", field(h + 308, 29));
    // The year becomes 65535 + 1900 = 67435 and the month 65535 + 1 = 65536, and the text is cut
    // after 10 characters, in the middle of the month. The time is cut after 8 in the same way.
    EXPECT_EQ("67435:6553", field(h + 340, 10));
    EXPECT_EQ("65535:34", field(h + 350, 8));
    // The bytes right after the time are still zero, so nothing ran over.
    EXPECT_EQ(std::string(8, '\0'), field(h + 358, 8));
}

// The header of one recording reads the same every time (tools read it in
// pieces), while another recording gets other closing digits.
TEST(WavHeader, SourceIdentifierIsStablePerRecording) {
    wav_header_records r = sample_records();
    uint8_t a[WAV_HEADER_SIZE], b[WAV_HEADER_SIZE];
    build_wav_header(r, 5000, a);
    build_wav_header(r, 5000, b);
    EXPECT_EQ(0, std::memcmp(a, b, WAV_HEADER_SIZE));
    wav_header_records other = r;
    // Flips one bit of the id and leaves everything else equal, so a difference in the header can
    // come from the id alone.
    other.krxi.recording_id ^= 1;
    build_wav_header(other, 5000, b);
    // 308 is the start of the reference and 23 the length of its part before the number (5 + 4 + 8
    // + 6). Up to there both headers agree, and the nine digits after it must differ.
    EXPECT_EQ(0, std::memcmp(a, b, 308 + 23));
    EXPECT_NE(field(a + 308 + 23, 9), field(b + 308 + 23, 9));
    EXPECT_GE(wav_source_number(r), 0);
    EXPECT_LT(wav_source_number(r), 32768);
}

// --- Recordings -----------------------------------------------------------------

struct wav_recording {
    scratch_dir dir;
    krx_recording_plan plan;
    std::vector<uint8_t> expected;  // the whole file

    // Plans a tiny clip of 16 x 8 pixels, as the sound is what matters here. Nothing is written
    // yet: a test may still change the plan, its rate for example, until it calls write().
    explicit wav_recording(uint32_t frames, int chunk_files = 0, uint32_t payload_gap = 0) {
        plan.path = dir.file("clip.KRX");
        plan.frame_count = frames;
        plan.width = 16;
        plan.height = 8;
        plan.audio = true;
        plan.chunk_files = chunk_files;
        plan.payload_gap = payload_gap;
        plan.fps_numerator = 24000;
        plan.fps_denominator = 1001;
    }
    // Writes the planned recording and builds the file that reads of it should give. The size
    // comes from the uncached function, so that the cached one can be tested against it. The
    // header is made by build_wav_header itself, which means the read tests show that it is served
    // unchanged, while its content is checked by the WavHeader tests.
    bool write(std::string* error) {
        if (!write_recording(plan, error)) return false;
        uint32_t size = wav_file_size_uncached(plan.path);
        expected.assign(size, 0);
        wav_header_records r{};
        if (!wav_read_headers(plan.path, &r.krxi, &r.wavi, &r.rtci, &r.idnt)) return false;
        build_wav_header(r, size, expected.data());
        std::vector<uint8_t> audio = audio_bytes(plan);
        // Sound longer than the video is cut at the file's end, and shorter sound leaves the zeros
        // from assign() in place as silence.
        size_t n = std::min(audio.size(), size_t(size) - WAV_HEADER_SIZE);
        std::memcpy(expected.data() + WAV_HEADER_SIZE, audio.data(), n);
        return true;
    }
};

using reader = int32_t (*)(const std::string&, uint8_t*, uint64_t, uint32_t);

// Runs one read and returns just the bytes it reported. An error gives 0 bytes, the same as a read
// past the end, so a test that must tell them apart has to call the reader directly.
std::vector<uint8_t> read_range(reader read, const std::string& path, uint32_t offset, uint32_t size,
                                uint32_t* got) {
    // Filled with a non-zero pattern, so that bytes a reader counts but never writes do not pass
    // for silence.
    std::vector<uint8_t> out(size, 0xEE);
    int32_t n = read(path, out.data(), offset, size);
    *got = n < 0 ? 0 : uint32_t(n);
    out.resize(*got);
    return out;
}

// The reference for a ranged read: cut short at the end of the file and empty from there on. The
// sum is formed in size_t because offset + size can exceed 32 bits.
std::vector<uint8_t> slice(const std::vector<uint8_t>& v, uint32_t offset, uint32_t size) {
    if (offset >= v.size()) return {};
    size_t end = std::min(v.size(), size_t(offset) + size);
    return std::vector<uint8_t>(v.begin() + offset, v.begin() + end);
}

TEST(WavRead, WholeFileIsHeaderAudioAndSilence) {
    wav_recording rec(100);
    std::string error;
    ASSERT_TRUE(rec.write(&error)) << error;
    EXPECT_TRUE(has_audio(rec.plan.path));
    EXPECT_EQ(802490u, wav_file_size(rec.plan.path));
    // Both readers have to give the same file. The request is larger than the 802490 bytes there
    // are, so the returned count has to be the real length.
    for (reader read : {&wav_read, &wav_read_uncached}) {
        uint32_t got = 0;
        std::vector<uint8_t> all = read_range(read, rec.plan.path, 0, 2000000, &got);
        ASSERT_EQ(rec.expected.size(), got);
        EXPECT_TRUE(all == rec.expected);
    }
}

TEST(WavRead, RangesAcrossHeaderBlocksAndEnd) {
    struct Case {
        const char* name;
        uint32_t frames;
        int chunk_files;
        uint32_t payload_gap;
    };
    const Case cases[] = {
        {"one file", 48, 0, 0},
        {"three chunk files", 48, 3, 0},
        {"payload gap 8", 48, 1, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wav_recording rec(c.frames, c.chunk_files, c.payload_gap);
        std::string error;
        ASSERT_TRUE(rec.write(&error)) << error;
        const uint32_t size = uint32_t(rec.expected.size());
        const std::vector<uint8_t> audio = audio_bytes(rec.plan);
        ASSERT_GT(audio.size(), 0u);
        // The fixed ranges aim at the borders. One frame at 24000/1001 holds 48000 * 1001 / 24000
        // = 2002 sample frames of 4 bytes, hence the 8008. The range at 1680 takes 10 bytes of
        // header and 10 of sound.
        std::vector<std::pair<uint32_t, uint32_t>> ranges = {
            {1680, 20},                  // end of the header, start of the audio
            {0, 1690},                   // the header alone
            {1690, 8008 + 4},            // a first packet and the start of the next
            {size - 10, 10},             // the last bytes
            {size - 10, 100},            // straddling the end
            {size, 100},                 // at the end
            {size + 1, 100},             // past the end
            {0xFFFFFFF0u, 0x20},         // far past the end
        };
        // A fixed seed makes the random ranges the same in every run, so a failure can be
        // repeated. Offsets reach up to 49 bytes past the end, and a count may be 0.
        std::mt19937 gen(7);
        for (int i = 0; i < 200; i++) {
            uint32_t off = gen() % (size + 50);
            ranges.push_back({off, gen() % 30000});
        }
        for (auto [offset, count] : ranges) {
            SCOPED_TRACE(std::to_string(offset) + "+" + std::to_string(count));
            uint32_t got_cached = 0, got_walk = 0;
            // Audio after a block that cannot be read is an error; the walk
            // of every read makes zeros of it and is no reference there.
            std::vector<uint8_t> probe(count);
            if (wav_read(rec.plan.path, probe.data(), offset, count) < 0) continue;
            std::vector<uint8_t> cached = read_range(&wav_read, rec.plan.path, offset, count, &got_cached);
            std::vector<uint8_t> walk = read_range(&wav_read_uncached, rec.plan.path, offset, count, &got_walk);
            std::vector<uint8_t> want = slice(rec.expected, offset, count);
            EXPECT_EQ(want.size(), got_cached);
            EXPECT_TRUE(cached == want);
            EXPECT_TRUE(walk == cached);
        }
    }
}

TEST(WavRead, FirstPacketThenNextPacket) {
    wav_recording rec(10);
    std::string error;
    ASSERT_TRUE(rec.write(&error)) << error;
    // packet lengths from the recording itself: the first AUDF payload
    std::unique_ptr<frame_index> index = get_index(rec.plan.path);
    ASSERT_TRUE(index);
    const std::vector<uint8_t> audio = audio_bytes(rec.plan);
    // The multiplication comes first, so the integer division is exact: 48048000 / 24000 = 2002,
    // times 4 is 8008. The read then goes 4 bytes further to cross into the next frame's sound.
    uint32_t t = 48000 * 1001 / 24000 * 4;  // one frame's worth of samples
    uint32_t got = 0;
    std::vector<uint8_t> read = read_range(&wav_read, rec.plan.path, 1690, t + 4, &got);
    ASSERT_EQ(t + 4, got);
    EXPECT_TRUE(read == slice(audio, 0, t + 4));
}

TEST(WavRead, ShortAudioReadsAsSilence) {
    scratch_dir dir;
    handmade_recording rec;
    rec.add(handmade_krxi(25, 1));
    rec.add(handmade_wavi(2, 48000, 192000, 16));
    // The bytes run from 1 to 100 and contain no zero, so the border between recorded sound and
    // silence is unmistakable.
    std::vector<uint8_t> payload(100);
    for (size_t i = 0; i < payload.size(); i++) payload[i] = uint8_t(i + 1);
    rec.add(handmade_audf(10), payload);
    for (int f = 0; f < 5; f++) rec.add(handmade_vidf(100 + f));
    std::string path = dir.file("short.KRX");
    ASSERT_TRUE(rec.save(path));
    // Five frames at 25 fps last 0.2 s, which is 38400 bytes of sound, though just 100 were
    // recorded. The remaining 38300 have to read as zeros.
    const uint32_t size = 1690 + 5 * 192000 / 25;
    ASSERT_EQ(size, wav_file_size(path));
    for (reader read : {&wav_read, &wav_read_uncached}) {
        uint32_t got = 0;
        std::vector<uint8_t> tail = read_range(read, path, 1690, size, &got);
        ASSERT_EQ(size - 1690, got);
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), tail.begin()));
        EXPECT_TRUE(std::all_of(tail.begin() + 100, tail.end(), [](uint8_t b) { return b == 0; }));
    }
}

// --- Bad input ------------------------------------------------------------------

TEST(WavBadInput, OddBlocksAndRates) {
    struct Case {
        const char* name;
        wavi_block wavi;
        bool with_wavi;
        uint32_t fps_num;
        std::vector<std::pair<uint32_t, uint32_t>> audf;  // payload_gap, block_size (0 = natural)
        uint32_t size;
        std::vector<uint8_t> audio;                       // expected start of the stream
    };
    const std::vector<uint8_t> payload = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // With 4 frames at 25 fps and 100 bytes per second, the usable cases hold 16 bytes of sound. A
    // gap of 8 skips the first 8 payload bytes, so 9 to 16 come first and 8 zeros follow. A block
    // whose gap goes past its end, or whose size is below that of its header, adds nothing, and
    // the stream starts with the next block's payload.
    const Case cases[] = {
        {"WAVI with zero rates", handmade_wavi(0, 0, 0, 0), true, 25, {{0, 0}}, 1690, {}},
        {"no WAVI block", {}, false, 25, {{0, 0}}, 0, {}},
        {"no frame rate", handmade_wavi(2, 48000, 192000, 16), true, 0, {{0, 0}}, 0, {}},
        {"gap past the block", handmade_wavi(2, 1000, 100, 16), true, 25, {{1000, 0}, {0, 0}}, 1690 + 4 * 4,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {"gap of 8", handmade_wavi(2, 1000, 100, 16), true, 25, {{8, 0}}, 1690 + 16, {9, 10, 11, 12, 13, 14, 15, 16}},
        {"block shorter than its header", handmade_wavi(2, 1000, 100, 16), true, 25, {{0, 20}, {0, 0}},
         1690 + 16, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        handmade_recording rec;
        rec.add(handmade_krxi(c.fps_num, 1));
        if (c.with_wavi) rec.add(c.wavi);
        // Rising time stamps keep the sound blocks in the order in which the case lists them.
        uint64_t ts = 10;
        for (auto [gap, block_size] : c.audf) rec.add(handmade_audf(ts++, gap), payload, block_size);
        for (int f = 0; f < 4; f++) rec.add(handmade_vidf(100 + f));
        std::string path = dir.file("bad.KRX");
        ASSERT_TRUE(rec.save(path));
        EXPECT_EQ(c.size, wav_file_size(path));
        EXPECT_EQ(c.size, wav_file_size_uncached(path));
        for (reader read : {&wav_read, &wav_read_uncached}) {
            uint32_t got = 0;
            std::vector<uint8_t> all = read_range(read, path, 0, 4096, &got);
            ASSERT_EQ(c.size, got);
            // Without a usable rate the file is empty, so there is no header or stream to look at.
            if (got < 1690) continue;
            EXPECT_EQ(c.wavi.sampling_rate, le32(&all[1670]));
            std::vector<uint8_t> stream(all.begin() + 1690, all.end());
            std::vector<uint8_t> want = c.audio;
            // Brings the expected start to the length of the stream, with zeros for the silence
            // behind it.
            want.resize(stream.size(), 0);
            EXPECT_TRUE(stream == want);
        }
    }
}

TEST(WavBadInput, HasAudioNeedsAWholeKrxiWithAudioCoding) {
    scratch_dir dir;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool audio;
    };
    // Builds a KRXI block of exactly 52 bytes, with the type as a parameter, so that each case
    // differs from the valid one in a single property.
    auto krxi_bytes = [](uint16_t coding, uint32_t type) {
        krxi_block k = handmade_krxi(25, 1, coding);
        k.block_type = type;
        k.block_size = 52;
        std::vector<uint8_t> b(52);
        std::memcpy(b.data(), &k, 52);
        return b;
    };
    std::vector<uint8_t> short_header = krxi_bytes(1, KRX_TYPE_KRXI);
    short_header.resize(51);
    const Case cases[] = {
        {"audio coding 1", krxi_bytes(1, KRX_TYPE_KRXI), true},
        {"audio coding 2", krxi_bytes(2, KRX_TYPE_KRXI), false},
        {"no audio", krxi_bytes(0, KRX_TYPE_KRXI), false},
        {"other magic", krxi_bytes(1, KRX_TYPE_VIDF), false},
        {"51 bytes", short_header, false},
        {"empty file", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one path and their answers differ, so has_audio must look at the present
        // content of the file and not at an earlier answer for that name.
        std::string path = dir.file("a.KRX");
        ASSERT_TRUE(write_bytes(path, c.bytes.data(), c.bytes.size()));
        EXPECT_EQ(c.audio, has_audio(path));
    }
    EXPECT_FALSE(has_audio(dir.file("missing.KRX")));
    uint8_t buf[16];
    EXPECT_EQ(0u, wav_file_size(dir.file("missing.KRX")));
    // The size of a missing recording is 0, yet reading it has to fail with an error code. A count
    // of 0 would look like a normal end of file.
    EXPECT_EQ(-EIO, wav_read(dir.file("missing.KRX"), buf, 0, sizeof buf)) << "an error, not an empty file";
}

// --- Block map ------------------------------------------------------------------

TEST(WavBlockMap, RebuiltIndexIsNoticed) {
    wav_recording rec(20);
    std::string error;
    ASSERT_TRUE(rec.write(&error)) << error;
    uint32_t got = 0;
    std::vector<uint8_t> before = read_range(&wav_read, rec.plan.path, 0, 1u << 20, &got);
    before = read_range(&wav_read, rec.plan.path, 0, 1u << 20, &got);  // now from the map
    ASSERT_TRUE(before == rec.expected);

    // Same recording, longer and with other sample values; the stale index goes too.
    wav_recording longer(40);
    // Points the second recording at the first one's file, so that its write() replaces the
    // content under a name that has already been read.
    longer.plan.path = rec.plan.path;
    longer.plan.audio_rate = 44100;
    // Has to come before write(), which itself reads size and headers through the path and must
    // not find the index of the shorter recording.
    ASSERT_EQ(0, unlink(index_file_name(rec.plan.path).c_str()));
    ASSERT_TRUE(longer.write(&error)) << error;
    EXPECT_EQ(longer.expected.size(), wav_file_size(rec.plan.path));
    std::vector<uint8_t> after = read_range(&wav_read, rec.plan.path, 0, 1u << 21, &got);
    EXPECT_TRUE(after == longer.expected);
    // The checks above show that the change is noticed without this call; the same read after it
    // must give the same bytes.
    release_recordings();
    after = read_range(&wav_read, rec.plan.path, 0, 1u << 21, &got);
    EXPECT_TRUE(after == longer.expected);
}

TEST(WavBlockMap, SequentialReadsMatchTheWalk) {
    wav_recording rec(60, 2);
    std::string error;
    ASSERT_TRUE(rec.write(&error)) << error;
    const uint32_t size = uint32_t(rec.expected.size());
    // None of the pieces divides the 1690-byte header evenly. With 1000, the second piece holds
    // 690 bytes of header and 310 of sound. The last piece of each pass is a short one.
    for (uint32_t piece : {4096u, 131072u, 1000u}) {
        SCOPED_TRACE(piece);
        std::vector<uint8_t> joined;
        for (uint32_t off = 0; off < size; off += piece) {
            uint32_t got = 0;
            std::vector<uint8_t> part = read_range(&wav_read, rec.plan.path, off, piece, &got);
            std::vector<uint8_t> walk = read_range(&wav_read_uncached, rec.plan.path, off, piece, &got);
            ASSERT_TRUE(part == walk) << off;
            joined.insert(joined.end(), part.begin(), part.end());
        }
        EXPECT_EQ(size, joined.size());
        EXPECT_TRUE(std::equal(joined.begin() + 1690, joined.end(), rec.expected.begin() + 1690));
    }
}

// Random damage has no known right answer, so the cached read and the walk are compared with each
// other. What is required is that they agree on size, count and bytes wherever the cached read
// does not report an error.
TEST(WavBlockMap, CorruptedRecordingsServeTheSameBytesBothWays) {
    wav_recording rec(30, 1);
    std::string error;
    ASSERT_TRUE(rec.write(&error)) << error;
    std::vector<uint8_t> original;
    {
        FILE* f = fopen(rec.plan.path.c_str(), "rb");
        ASSERT_TRUE(f);
        uint8_t buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) original.insert(original.end(), buf, buf + n);
        fclose(f);
    }
    std::mt19937 gen(99);
    testing::internal::CaptureStderr();  // the container reports the damage
    for (int round = 0; round < 60; round++) {
        SCOPED_TRACE(round);
        std::vector<uint8_t> damaged = original;
        // Between 1 and 8 bytes are overwritten per round, starting again from the original so
        // that damage does not add up. Every fifth round also cuts the file at a random length,
        // possibly down to nothing.
        for (int i = 0; i < 1 + round % 8; i++) damaged[gen() % damaged.size()] = uint8_t(gen());
        if (round % 5 == 0) damaged.resize(gen() % damaged.size());
        ASSERT_TRUE(write_bytes(rec.plan.path, damaged.data(), damaged.size()));
        // Removes the index left by the previous round, which describes other damage.
        unlink(index_file_name(rec.plan.path).c_str());
        const uint32_t size = wav_file_size_uncached(rec.plan.path);
        EXPECT_EQ(size, wav_file_size(rec.plan.path));
        for (int r = 0; r < 20; r++) {
            // The first read of a round starts at 0 to cover the header. The sum is 64 bits wide
            // so that a size near the 32-bit maximum cannot wrap to a small or zero divisor.
            uint32_t offset = r == 0 ? 0 : uint32_t(gen() % (uint64_t(size) + 10));
            uint32_t count = gen() % 40000;
            uint32_t got_cached = 0, got_walk = 0;
            // Audio after a block that cannot be read is an error; the walk
            // of every read makes zeros of it and is no reference there.
            std::vector<uint8_t> probe(count);
            if (wav_read(rec.plan.path, probe.data(), offset, count) < 0) continue;
            std::vector<uint8_t> cached = read_range(&wav_read, rec.plan.path, offset, count, &got_cached);
            std::vector<uint8_t> walk = read_range(&wav_read_uncached, rec.plan.path, offset, count, &got_walk);
            ASSERT_EQ(got_walk, got_cached) << offset << "+" << count;
            ASSERT_TRUE(walk == cached) << offset << "+" << count;
        }
    }
    testing::internal::GetCapturedStderr();
}

// --- Real tools -----------------------------------------------------------------

TEST(WavTools, SoxFfprobeAndMediainfoReadTheFile) {
    // The rate is changed after construction but before write(), which is when the plan is used.
    // Ten whole seconds give the tools a round duration to report.
    wav_recording rec(250);  // 250 frames at 25 fps: ten seconds
    rec.plan.fps_numerator = 25;
    rec.plan.fps_denominator = 1;
    std::string error;
    ASSERT_TRUE(rec.write(&error)) << error;
    uint32_t got = 0;
    std::vector<uint8_t> all = read_range(&wav_read, rec.plan.path, 0, 4u << 20, &got);
    ASSERT_EQ(1690u + 10 * 192000, got);
    std::string path = rec.dir.file("clip.wav");
    ASSERT_TRUE(write_bytes(path, all.data(), all.size()));

    // Each tool is asked only if it is installed, so a machine without them still runs the reads
    // above.
    if (tool_available("soxi")) {
        EXPECT_EQ("2\n", run_tool("soxi -c '" + path + "'"));
        EXPECT_EQ("48000\n", run_tool("soxi -r '" + path + "'"));
        EXPECT_EQ("16\n", run_tool("soxi -b '" + path + "'"));
        EXPECT_EQ("10.000000\n", run_tool("soxi -D '" + path + "'"));
    }
    if (tool_available("ffprobe")) {
        std::string out = run_tool(
            "ffprobe -v error -show_entries stream=codec_name,channels,sample_rate,bits_per_sample,duration "
            "-of default=noprint_wrappers=1 '" + path + "'");
        EXPECT_NE(std::string::npos, out.find("codec_name=pcm_s16le")) << out;
        EXPECT_NE(std::string::npos, out.find("channels=2")) << out;
        EXPECT_NE(std::string::npos, out.find("sample_rate=48000")) << out;
        EXPECT_NE(std::string::npos, out.find("bits_per_sample=16")) << out;
        EXPECT_NE(std::string::npos, out.find("duration=10.000000")) << out;
    }
    if (tool_available("mediainfo")) {
        std::string out = run_tool("mediainfo --Full '" + path + "'");
        EXPECT_NE(std::string::npos, out.find("Canon EOS 5D Mark III")) << out;  // bext originator
        EXPECT_NE(std::string::npos, out.find("JPCAN")) << out;                  // originator reference
        EXPECT_NE(std::string::npos, out.find("2016:02:19 12:34:56")) << out;    // origination date and time
        std::string details = run_tool("mediainfo --Details=1 '" + path + "'");
        // 1032 is the chunk's 1024 bytes and the 8 of its id and length.
        EXPECT_NE(std::string::npos, details.find("iXML (1032 bytes)")) << details;
        EXPECT_NE(std::string::npos, details.find("<PROJECT>Zephyrine</PROJECT>")) << details;
        EXPECT_NE(std::string::npos, details.find("<MASTER_SPEED>25/1</MASTER_SPEED>")) << details;
    }
}

}  // namespace
