// krx_write: writes synthetic KRX recordings.
//
//   krx_write [options] OUTPUT.KRX
//   krx_write --demo DIR      a small set of recordings to mount and look at
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "krx_writer/krx_writer.h"
#include "krx_writer/scene_capture.h"

namespace {

// Turns command-line options into a krx_recording_plan and passes it to write_recording(). main()
// reads the arguments from left to right into the plan and a scene_capture and writes nothing
// until all are read, so a later option overrides an earlier one. The levels are then fitted to
// the bit depth, and only after that is the chart built from the finished plan. --demo leaves this
// path at once and writes a fixed set of plans instead. The exit status is 0 on success, 1 when
// writing fails and 2 for a wrong command line.
void usage() {
    fprintf(stderr,
            "usage: krx_write [options] OUTPUT.KRX\n"
            "       krx_write --demo DIR\n"
            "options:\n"
            "  --frames=N          video frames (default 8)\n"
            "  --size=WxH          frame size in pixels (default 64x32)\n"
            "  --bits=N            bits per pixel, 8..16 (default 14)\n"
            "  --black=N --white=N sensor levels\n"
            "  --coding=KIND       packed, lzma or ljpeg (default packed)\n"
            "  --chunks=N          numbered chunk files beside the main file\n"
            "  --audio             one audio packet per frame\n"
            "  --gap=N             filler bytes before every payload\n"
            "  --fps=NUM/DEN       frame rate (default 25000/1000)\n"
            "  --debug=TEXT        a debug-log block (repeatable)\n"
            "  --null              filler blocks between frames\n"
            "  --unknown           blocks of an unknown type between frames\n"
            "  --second-rawi=N     a second raw description before frame N\n"
            "camera:\n"
            "  --camera=NAME       camera name (default Canon EOS 5D Mark III)\n"
            "  --wb=PRESET         white-balance preset code (default 1, daylight)\n"
            "  --kelvin=K          colour temperature for presets 0 and 9\n"
            "  --wb-gains=R,G,B    custom gains (preset 6)\n"
            "scene (instead of the default test pattern):\n"
            "  --scene=chart       a chart of known linear radiance over 16 stops, made\n"
            "                      through the camera's colour data and white balance:\n"
            "                      its greys open grey in raw developers\n"
            "  --exposure=X        raw units per unit of radiance (default 1)\n"
            "  --read-noise=D[,B]  read noise in raw units, base ISO [,high ISO] (default 4,6)\n"
            "  --clip-at-black     no sample below the black level\n"
            "  --pattern-noise=D   fixed column and row offsets, D raw units standard deviation\n"
            "  --dual-iso=P        rows at two ISOs; P = which rows of four are bright:\n"
            "                      0 = 2,3  1 = 0,3  2 = 0,1  3 = 1,2 (implies --scene=chart)\n"
            "  --iso-gap=EV        ISO difference, 0 to 6 (default 3)\n"
            "  --black-delta=N     black of the bright rows minus the black level\n"
            "  --green-blue        the first row is green-blue instead of red-green\n");
}

// Matches "name=value" and points *value into arg, without a copy; on a mismatch *value is left
// alone. The "=" must follow the name directly, which keeps --black from taking --black-delta=3
// and --wb from taking --wb-gains. An empty value still matches, so callers that mind must check
// for it.
bool value_of(const char* arg, const char* name, const char** value) {
    size_t n = strlen(name);
    if (strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
    *value = arg + n + 1;
    return true;
}

// Reports the outcome itself, errors on stderr and successes on stdout, so callers only need to
// combine the results.
bool write_one(const krx_recording_plan& plan) {
    std::string error;
    if (!write_recording(plan, &error)) {
        fprintf(stderr, "krx_write: %s: %s\n", plan.path.c_str(), error.c_str());
        return false;
    }
    printf("wrote %s (%u frames, %ux%u, %d bits)\n", plan.path.c_str(), plan.frame_count, plan.width, plan.height,
           plan.bits_per_pixel);
    return true;
}

// The chart, colour-true, with its brightest grey step just under the
// white level of the plan, as a camera would expose it. No value below
// black, so the clips look clean in every viewer.
void chart_content(krx_recording_plan* plan) {
    scene_capture shot;
    // A radiance of 8192 is placed at 90 percent of the range between black and white. For levels
    // 256 and 4000 that is 0.9 * 3744 = 3369.6 above black, or about 3626. The levels are read
    // here, so callers must set them before the call.
    shot.exposure = 0.9 * double(plan->white_level - plan->black_level) / (1 << 13);
    shot.clip_at_black = true;
    plan->pixels = scene_content(*plan, scene_chart(), shot);
}

int write_demo(const std::string& dir) {
    // mkdir() also fails when the directory exists, which is fine for a repeated run. If the
    // directory is really missing, creating the files in it fails and the exit status shows it.
    mkdir(dir.c_str(), 0755);
    std::string sub = dir + "/more";
    mkdir(sub.c_str(), 0755);
    bool ok = true;

    krx_recording_plan a;
    a.path = dir + "/clip01.KRX";
    a.frame_count = 24;
    a.width = 640;
    a.height = 360;
    a.audio = true;
    a.debug_texts = {"demo recorder started\n", "frame size 640x360, 14 bits\n", "recording stopped\n"};
    chart_content(&a);
    // write_one() stands before the && so that it runs even after an earlier failure: one bad clip
    // does not keep the others from being written.
    ok = write_one(a) && ok;

    krx_recording_plan b;
    b.path = dir + "/clip02_lzma.KRX";
    b.frame_count = 24;
    b.width = 320;
    b.height = 180;
    // The levels must be made to fit the depth by hand, because the limits at the end of main()
    // are not applied to demo plans. 4000 lies below the 12-bit end of 4096, as 1000 does below
    // 1024 in the 10-bit clip further down.
    b.bits_per_pixel = 12;
    b.black_level = 256;
    b.white_level = 4000;
    b.video_coding = KRX_CODING_LZMA;
    // Each clip after the first sets a recording_id of its own; the first keeps the default of the
    // plan.
    b.recording_id = 0x5EED0002;
    chart_content(&b);
    ok = write_one(b) && ok;

    krx_recording_plan c;
    c.path = dir + "/clip03_ljpeg.KRX";
    c.frame_count = 24;
    c.width = 320;
    c.height = 180;
    c.video_coding = KRX_CODING_LJPEG;
    c.recording_id = 0x5EED0003;
    chart_content(&c);
    ok = write_one(c) && ok;

    krx_recording_plan d;
    d.path = dir + "/clip04_chunks.KRX";
    d.frame_count = 36;
    d.width = 320;
    d.height = 180;
    d.bits_per_pixel = 10;
    d.black_level = 64;
    d.white_level = 1000;
    d.chunk_files = 3;
    d.audio = true;
    d.recording_id = 0x5EED0004;
    chart_content(&d);
    ok = write_one(d) && ok;

    krx_recording_plan e;
    e.path = sub + "/clip05.KRX";
    e.frame_count = 24;
    e.width = 320;
    e.height = 180;
    e.recording_id = 0x5EED0005;
    chart_content(&e);
    ok = write_one(e) && ok;

    // Rows at two ISOs, 3 stops apart, for --dual-iso-preview and --dual-iso.
    krx_recording_plan g;
    g.path = dir + "/clip06_dual_iso.KRX";
    g.frame_count = 8;
    g.width = 1280;
    g.height = 720;
    g.iso = 100;
    g.recording_id = 0x5EED0006;
    // chart_content() makes its own scene_capture and cannot be asked for two ISOs, so this clip
    // calls scene_content() directly. Its exposure and clip_at_black therefore keep their
    // defaults.
    scene_capture dual;
    dual.dual_iso = true;
    // Pattern 0 makes rows 2 and 3 of every four the bright ones. The gap of 3 EV is a factor of
    // 8, so ISO 100 is paired with 800.
    dual.line_pattern = 0;
    dual.iso_gap_ev = 3;
    dual.black_delta = 3;
    g.pixels = scene_content(g, scene_chart(), dual);
    ok = write_one(g) && ok;

    std::string notes = dir + "/notes.txt";
    FILE* f = fopen(notes.c_str(), "w");
    if (f) {
        fputs("Demo recordings made by krx_write.\n", f);
        // Buffered text may reach the file only at fclose(), so its result counts as a write
        // error. It stands first so that the file is closed even if a clip failed.
        ok = (fclose(f) == 0) && ok;
    } else {
        ok = false;
    }
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    krx_recording_plan plan;
    scene_capture shot;
    // The scene settings in shot are used only when this is set; otherwise plan.pixels is left as
    // it was and the default test pattern is written.
    bool chart = false;
    std::string output;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        const char* v;
        if (!strcmp(a, "--demo")) {
            if (i + 1 >= argc) return usage(), 2;
            // Returns at once, so options before --demo have no effect and arguments after the
            // directory are not read.
            return write_demo(argv[i + 1]);
        } else if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
            usage();
            return 0;
        } else if (value_of(a, "--frames", &v)) {
            plan.frame_count = uint32_t(strtoul(v, nullptr, 10));
        } else if (value_of(a, "--size", &v)) {
            unsigned w = 0, h = 0;
            // The range is checked while the values are still unsigned int: once narrowed to 16
            // bits, 65536 would have become 0.
            if (sscanf(v, "%ux%u", &w, &h) != 2 || w == 0 || h == 0 || w > 65535 || h > 65535)
                return usage(), 2;
            plan.width = uint16_t(w);
            plan.height = uint16_t(h);
        } else if (value_of(a, "--bits", &v)) {
            plan.bits_per_pixel = atoi(v);
        } else if (value_of(a, "--black", &v)) {
            plan.black_level = atoi(v);
        } else if (value_of(a, "--white", &v)) {
            plan.white_level = atoi(v);
        } else if (value_of(a, "--coding", &v)) {
            if (!strcmp(v, "packed")) plan.video_coding = 0;
            else if (!strcmp(v, "lzma")) plan.video_coding = KRX_CODING_LZMA;
            else if (!strcmp(v, "ljpeg")) plan.video_coding = KRX_CODING_LJPEG;
            else return usage(), 2;
        } else if (value_of(a, "--chunks", &v)) {
            plan.chunk_files = atoi(v);
        } else if (!strcmp(a, "--audio")) {
            plan.audio = true;
        } else if (value_of(a, "--gap", &v)) {
            plan.payload_gap = uint32_t(strtoul(v, nullptr, 10));
        } else if (value_of(a, "--fps", &v)) {
            // The denominator starts at 1 and one number is enough, so --fps=25 means 25/1.
            unsigned n = 0, d = 1;
            if (sscanf(v, "%u/%u", &n, &d) < 1) return usage(), 2;
            plan.fps_numerator = n;
            plan.fps_denominator = d;
        } else if (value_of(a, "--debug", &v)) {
            plan.debug_texts.push_back(v);
        } else if (!strcmp(a, "--null")) {
            plan.null_blocks = true;
        } else if (!strcmp(a, "--unknown")) {
            plan.unknown_blocks = true;
        } else if (value_of(a, "--second-rawi", &v)) {
            plan.second_rawi_before_frame = uint32_t(strtoul(v, nullptr, 10));
        } else if (value_of(a, "--camera", &v)) {
            plan.camera_name = v;
        } else if (value_of(a, "--wb", &v)) {
            plan.wb_preset = uint32_t(strtoul(v, nullptr, 10));
        } else if (value_of(a, "--kelvin", &v)) {
            plan.color_temp = uint32_t(strtoul(v, nullptr, 10));
        } else if (value_of(a, "--wb-gains", &v)) {
            if (sscanf(v, "%u,%u,%u", &plan.custom_gain_r, &plan.custom_gain_g, &plan.custom_gain_b) != 3)
                return usage(), 2;
            // Custom gains belong to preset 6, so giving them selects it; a later --wb still
            // replaces the preset.
            plan.wb_preset = 6;
        } else if (value_of(a, "--scene", &v)) {
            if (strcmp(v, "chart") != 0) return usage(), 2;
            chart = true;
        } else if (value_of(a, "--exposure", &v)) {
            shot.exposure = atof(v);
            // Written as a negated comparison so that NaN is refused too. Text that is not a
            // number gives 0 from atof() and is refused as well.
            if (!(shot.exposure > 0)) return usage(), 2;
        } else if (value_of(a, "--read-noise", &v)) {
            int n = sscanf(v, "%lf,%lf", &shot.read_noise, &shot.bright_read_noise);
            if (n < 1 || shot.read_noise < 0 || shot.bright_read_noise < 0) return usage(), 2;
            // A single number applies to both ISOs: --read-noise=5 sets 5 and 5, while 4,6 sets
            // them apart.
            if (n == 1) shot.bright_read_noise = shot.read_noise;
        } else if (value_of(a, "--pattern-noise", &v)) {
            shot.pattern_noise = atof(v);
            if (!(shot.pattern_noise >= 0)) return usage(), 2;
            // Pattern noise is a property of the scene, so asking for it switches to the chart.
            // --exposure and --read-noise do not do this and need --scene=chart or another option
            // that implies it.
            chart = true;
        } else if (!strcmp(a, "--clip-at-black")) {
            shot.clip_at_black = true;
        } else if (value_of(a, "--dual-iso", &v)) {
            shot.line_pattern = atoi(v);
            // atoi() turns an empty value into 0, which is a valid pattern, so the empty text has
            // to be refused separately.
            if (shot.line_pattern < 0 || shot.line_pattern > 3 || !*v) return usage(), 2;
            shot.dual_iso = chart = true;
        } else if (value_of(a, "--iso-gap", &v)) {
            shot.iso_gap_ev = atof(v);
            if (!(shot.iso_gap_ev >= 0 && shot.iso_gap_ev <= 6)) return usage(), 2;
        } else if (value_of(a, "--black-delta", &v)) {
            shot.black_delta = atoi(v);
        } else if (!strcmp(a, "--green-blue")) {
            shot.green_blue_first = true;
        } else if (a[0] == '-' || !output.empty()) {
            usage();
            return 2;
        } else {
            output = a;
        }
    }
    if (output.empty()) {
        usage();
        return 2;
    }
    // Done after the loop because --bits may follow --white or --black. With 10 bits, a white
    // level of 15000 becomes 1023; a black level of 2048 is then no longer below it and drops to
    // 0. The white level must be settled first, since the black level is compared with it.
    if (plan.white_level >= (1 << plan.bits_per_pixel)) plan.white_level = (1 << plan.bits_per_pixel) - 1;
    if (plan.black_level >= plan.white_level) plan.black_level = 0;
    plan.path = output;
    // Comes last because the scene is made from the plan, whose size and levels must be final by
    // now.
    if (chart) plan.pixels = scene_content(plan, scene_chart(), shot);
    return write_one(plan) ? 0 : 1;
}
