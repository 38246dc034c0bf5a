// Rendering speed of 1920x1080 frames through process_frame on one core
// (each frame opened, rendered through the cache and released),
// for 14-bit packed, LZMA and lossless-JPEG recordings, against reading the
// same recording file into memory in the same run; then the resident
// memory with 20 frame records held by the cache.
//
//   bench_render_frames [frames per recording, default 24] [coding name: only that one]
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "krx_writer/krx_writer.h"
#include "render/frame_cache.h"
#include "render/frame_pipeline.h"
#include "settings/krxfs_config.h"

namespace {

double now_seconds() {
    using clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

long resident_kib() {
    FILE* f = fopen("/proc/self/statm", "r");
    long pages_total = 0, pages_resident = 0;
    if (f) {
        if (fscanf(f, "%ld %ld", &pages_total, &pages_resident) != 2) pages_resident = 0;
        fclose(f);
    }
    return pages_resident * (sysconf(_SC_PAGESIZE) / 1024);
}

std::string frame_path(const std::string& name, uint32_t frame) {
    char digits[16];
    snprintf(digits, sizeof digits, "%06u", frame);
    return "/" + name + ".KRX/" + name + "_" + digits + ".dng";
}

// Reads the whole file in 4 MiB pieces: the cost of getting the bytes.
double read_file_seconds(const std::string& path, size_t* bytes) {
    std::vector<char> buf(4 << 20);
    double start = now_seconds();
    FILE* f = fopen(path.c_str(), "rb");
    *bytes = 0;
    if (!f) return 0;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) *bytes += n;
    fclose(f);
    return now_seconds() - start;
}

struct coding_case {
    const char* name;
    uint16_t coding;
};

}  // namespace

int main(int argc, char** argv) {
    uint32_t frames = argc > 1 ? static_cast<uint32_t>(atoi(argv[1])) : 24;
    if (frames < 20) frames = 20;

    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &one);
    sched_setaffinity(0, sizeof one, &one);

    char tmpl[] = "/tmp/krx_bench_render_XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir) {
        perror("mkdtemp");
        return 1;
    }
    krxfs_config.krx_path = strdup(dir);

    const coding_case cases[] = {{"packed14", 0}, {"lzma14", KRX_CODING_LZMA}, {"ljpeg14", KRX_CODING_LJPEG}};
    const char* only = argc > 2 ? argv[2] : nullptr;
    std::vector<krx_recording_plan> plans;
    for (const coding_case& c : cases) {
        if (only && strcmp(only, c.name) != 0 && strcmp(c.name, "packed14") != 0) continue;
        krx_recording_plan plan;
        plan.path = std::string(dir) + "/" + c.name + ".KRX";
        plan.width = 1920;
        plan.height = 1080;
        plan.bits_per_pixel = 14;
        plan.video_coding = c.coding;
        plan.frame_count = frames;
        plans.push_back(plan);
    }
    // The recordings are written by a child, so that the writer's memory
    // does not blur the resident size measured here.
    pid_t child = fork();
    if (child == 0) {
        for (const krx_recording_plan& plan : plans) {
            std::string error;
            if (!write_recording(plan, &error)) {
                fprintf(stderr, "write_recording: %s\n", error.c_str());
                _exit(1);
            }
        }
        _exit(0);
    }
    int status = 1;
    if (child < 0 || waitpid(child, &status, 0) != child || status != 0) return 1;

    // 20 open frame files: the cache keeps 17 records, each about 4 MB.
    long before = resident_kib();
    {
        std::vector<image_buffer_ptr> held;
        for (uint32_t n = 0; n < 20; n++)
            held.push_back(get_image_buffer(frame_path("packed14", n), process_frame));
        long with_held = resident_kib();
        printf("resident: %.1f MiB before, %.1f MiB with 20 frame records held (%u listed, %.1f MiB more)\n",
               before / 1024.0, with_held / 1024.0, image_buffer_count(), (with_held - before) / 1024.0);
    }
    release_image_buffers();
    printf("resident after release: %.1f MiB\n\n", resident_kib() / 1024.0);

    printf("%-10s %8s %12s %14s %10s\n", "coding", "frames", "render fps", "file read fps", "ratio");
    for (size_t k = 0; k < plans.size(); k++) {
        const krx_recording_plan& plan = plans[k];
        std::string name = plan.path.substr(plan.path.rfind('/') + 1);
        name = name.substr(0, name.size() - 4);
        if (only && name != only) continue;
        coding_case c{name.c_str(), plan.video_coding};
        // Warm the page cache and the data-part pool.
        size_t bytes = 0;
        read_file_seconds(plan.path, &bytes);
        {
            image_buffer warm;
            warm.path = frame_path(c.name, 0);
            process_frame(warm);
        }

        double read_time = read_file_seconds(plan.path, &bytes);
        double start = now_seconds();
        // Open, read, release: the pattern of a player, whose removed records
        // hand their data parts to the next renders.
        for (uint32_t n = 0; n < frames; n++) {
            std::string path = frame_path(c.name, n);
            image_buffer_ptr b = get_image_buffer(path, process_frame);
            release_image_buffer_path(path);
            if (!b || !b->data) {
                fprintf(stderr, "frame %u of %s was not rendered\n", n, c.name);
                return 1;
            }
        }
        double render_time = now_seconds() - start;
        double render_fps = frames / render_time;
        double read_fps = read_time > 0 ? frames / read_time : 0;
        printf("%-10s %8u %12.1f %14.1f %10.3f\n", c.name, frames, render_fps, read_fps,
               read_fps > 0 ? render_fps / read_fps : 0);
    }

    std::string cleanup = std::string("rm -rf '") + dir + "'";
    if (system(cleanup.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir);
    return 0;
}
