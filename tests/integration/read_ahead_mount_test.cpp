// Rendering ahead through the kernel: a reader that reads the frames of a
// recording in order gets the same bytes, frame for frame, with the
// read-ahead off and on (8 frames ahead), for every coding and correction; a
// player that jumps finds the frames around its target rendered; and
// unmounting while frames are rendered ahead ends the process cleanly.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "krx_writer/scene_capture.h"
#include "support/mount_fixture.h"

namespace {

constexpr uint32_t FRAMES = 12;

struct recording_case {
    const char* name;
    uint16_t coding;
    bool dual_iso;
};

const recording_case recordings[] = {
    {"packed", 0, false},
    {"lzma", KRX_CODING_LZMA, false},
    {"ljpeg", KRX_CODING_LJPEG, false},
    {"dual", 0, true},
};

// Each set of options on every recording (the dual-ISO ones change only the
// dual-ISO recording, the others all of them).
const std::vector<std::vector<std::string>> option_sets = {
    {},
    {"--bad-pix", "--cs3x3", "--stripes", "--fix-pattern-noise", "--deflicker=3000", "--fps=30"},
    {"--really-bad-pix", "--cs5x5"},
    {"--dual-iso-preview"},
    {"--dual-iso"},
    {"--dual-iso", "--mean23", "--no-alias-map"},
};

krx_recording_plan chart_recording(const recording_case& c, uint16_t width, uint16_t height, uint32_t frames) {
    krx_recording_plan plan;
    plan.path = std::string(c.name) + ".KRX";
    plan.width = width;
    plan.height = height;
    plan.frame_count = frames;
    plan.video_coding = c.coding;
    plan.iso = 100;
    scene_capture shot;
    shot.dual_iso = c.dual_iso;
    plan.pixels = scene_content(plan, scene_chart(), shot);
    return plan;
}

std::string frame_name(const std::string& stem, uint32_t n) {
    char name[96];
    snprintf(name, sizeof name, "%s.KRX/%s_%06u.dng", stem.c_str(), stem.c_str(), n);
    return name;
}

// Every frame of every recording, each recording read in order.
std::map<std::string, std::string> read_in_order(const mounted_fs& fs) {
    std::map<std::string, std::string> files;
    for (const recording_case& c : recordings)
        for (uint32_t n = 0; n < FRAMES; n++) {
            const std::string name = frame_name(c.name, n);
            files[name] = fs.read_file(name).value_or("(unreadable)");
        }
    return files;
}

size_t rendered_ahead(const std::string& report) {
    const std::string key = "read_ahead: ";
    const size_t at = report.find(key);
    return at == std::string::npos ? 0 : size_t(std::stoul(report.substr(at + key.size())));
}

TEST_F(mount_test, frames_rendered_ahead_are_the_frames_rendered_on_request) {
    // The dual-ISO preview fits only frames of some 320 rows or more.
    for (const recording_case& c : recordings)
        ASSERT_TRUE(fs.write_recording(chart_recording(c, 256, c.dual_iso ? 320 : 144, FRAMES)));
    std::map<std::string, std::string> plain;
    for (const std::vector<std::string>& options : option_sets) {
        std::string label;
        for (const std::string& o : options) label += o + " ";
        SCOPED_TRACE(label);

        std::vector<std::string> off = options;
        off.push_back("--read-ahead=0");
        ASSERT_TRUE(fs.mount(off));
        const std::map<std::string, std::string> on_request = read_in_order(fs);
        ASSERT_TRUE(fs.unmount());
        EXPECT_EQ(rendered_ahead(fs.stdout_text()), 0u);

        std::vector<std::string> on = options;
        on.push_back("--read-ahead=8");
        ASSERT_TRUE(fs.mount(on));
        const std::map<std::string, std::string> ahead = read_in_order(fs);
        ASSERT_TRUE(fs.unmount());
        EXPECT_EQ(fs.exit_status(), 0);
        EXPECT_GT(rendered_ahead(fs.stdout_text()), 0u) << "nothing was rendered ahead";

        size_t corrected = 0;
        for (const auto& [name, bytes] : on_request) {
            ASSERT_GT(bytes.size(), 65536u) << name;
            EXPECT_TRUE(ahead.at(name) == bytes) << name << " differs with the read-ahead on";
            corrected += !plain.empty() && bytes.substr(65536) != plain.at(name).substr(65536);
        }
        if (plain.empty())
            plain = on_request;
        else
            EXPECT_GT(corrected, 0u) << "the options changed no frame";
    }
}

size_t count_of(const std::string& text, const std::string& line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) n++;
    return n;
}

TEST_F(mount_test, a_jump_gets_the_frames_around_its_target_rendered) {
    const recording_case plain = {"clip", 0, false};
    ASSERT_TRUE(fs.write_recording(chart_recording(plain, 256, 144, 40)));
    // Each render reports its pattern-noise pass.
    ASSERT_TRUE(fs.mount({"--fix-pattern-noise", "--read-ahead=4"}));
    const std::string pass = "Fixing pattern noise";
    ASSERT_TRUE(fs.read_file(frame_name("clip", 20)));
    // The target and the four frames nearest it, 19 and 21 first (waiting
    // for the workers, however slow the machine).
    for (int i = 0; i < 600 && count_of(fs.stdout_text(), pass) < 5; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(count_of(fs.stdout_text(), pass), 5u);
    ASSERT_TRUE(fs.unmount());
    EXPECT_EQ(fs.exit_status(), 0);
    EXPECT_EQ(rendered_ahead(fs.stdout_text()), 4u);
}

TEST_F(mount_test, unmount_while_frames_are_rendered_ahead_is_clean) {
    const recording_case slow = {"slow", 0, false};
    ASSERT_TRUE(fs.write_recording(chart_recording(slow, 1280, 720, 24)));
    ASSERT_TRUE(fs.mount({"--fix-pattern-noise", "--read-ahead=8"}));
    ASSERT_TRUE(fs.read_file(frame_name("slow", 0)));
    const int fd = open(fs.mnt(frame_name("slow", 1)).c_str(), O_RDONLY);  // the second in order
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(fs.unmount());
    EXPECT_EQ(fs.exit_status(), 0) << fs.stderr_text().substr(fs.stderr_text().size() > 4000 ? fs.stderr_text().size() - 4000 : 0);
    // Renders ahead had begun: more frames were corrected than were read.
    const std::string out = fs.stdout_text();
    size_t corrected = 0;
    for (size_t at = out.find("Fixing pattern noise"); at != std::string::npos;
         at = out.find("Fixing pattern noise", at + 1))
        corrected++;
    EXPECT_GT(corrected, 1u);
}

}  // namespace
