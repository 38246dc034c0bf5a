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

namespace {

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
            "  --second-rawi=N     a second raw description before frame N\n");
}

bool value_of(const char* arg, const char* name, const char** value) {
    size_t n = strlen(name);
    if (strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
    *value = arg + n + 1;
    return true;
}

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

int write_demo(const std::string& dir) {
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
    ok = write_one(a) && ok;

    krx_recording_plan b;
    b.path = dir + "/clip02_lzma.KRX";
    b.frame_count = 24;
    b.width = 320;
    b.height = 180;
    b.bits_per_pixel = 12;
    b.black_level = 256;
    b.white_level = 4000;
    b.video_coding = KRX_CODING_LZMA;
    b.recording_id = 0x5EED0002;
    ok = write_one(b) && ok;

    krx_recording_plan c;
    c.path = dir + "/clip03_ljpeg.KRX";
    c.frame_count = 24;
    c.width = 320;
    c.height = 180;
    c.video_coding = KRX_CODING_LJPEG;
    c.recording_id = 0x5EED0003;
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
    ok = write_one(d) && ok;

    krx_recording_plan e;
    e.path = sub + "/clip05.KRX";
    e.frame_count = 24;
    e.width = 320;
    e.height = 180;
    e.recording_id = 0x5EED0005;
    ok = write_one(e) && ok;

    std::string notes = dir + "/notes.txt";
    FILE* f = fopen(notes.c_str(), "w");
    if (f) {
        fputs("Demo recordings made by krx_write.\n", f);
        ok = (fclose(f) == 0) && ok;
    } else {
        ok = false;
    }
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    krx_recording_plan plan;
    std::string output;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        const char* v;
        if (!strcmp(a, "--demo")) {
            if (i + 1 >= argc) return usage(), 2;
            return write_demo(argv[i + 1]);
        } else if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
            usage();
            return 0;
        } else if (value_of(a, "--frames", &v)) {
            plan.frame_count = uint32_t(strtoul(v, nullptr, 10));
        } else if (value_of(a, "--size", &v)) {
            unsigned w = 0, h = 0;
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
    if (plan.white_level >= (1 << plan.bits_per_pixel)) plan.white_level = (1 << plan.bits_per_pixel) - 1;
    if (plan.black_level >= plan.white_level) plan.black_level = 0;
    plan.path = output;
    return write_one(plan) ? 0 : 1;
}
