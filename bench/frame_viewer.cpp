// The panel's frame viewer on 1920x1080 packed frames: a half-size view of
// a frame already in the frame cache, of one not yet rendered (against the
// render alone, the baseline of the same run), a full-size view, and
// scrubbing through consecutive frames as the page does it (the image and
// the frame's histogram for each frame).
//
// Usage: bench_frame_viewer [frames]   (default 30)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "krx_writer/krx_writer.h"
#include "krx_writer/scene_capture.h"
#include "render/frame_cache.h"
#include "render/frame_pipeline.h"
#include "settings/krxfs_config.h"
#include "webgui/frame_viewer.h"

namespace {

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point t0) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

bool view(const std::string& dir, const std::string& target, const char* query) {
    std::optional<viewer_answer> a = answer_viewer_request(dir, target, query, strlen(query));
    return a && a->status == 200 && !a->body.empty();
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(4, atoi(argv[1])) : 30;
    char tmpl[] = "/dev/shm/krxfs-bench-viewer-XXXXXX";
    if (!mkdtemp(tmpl)) {
        perror("mkdtemp");
        return 1;
    }
    const std::string dir = tmpl;
    krx_recording_plan plan;
    plan.path = dir + "/hd.KRX";
    plan.width = 1920;
    plan.height = 1080;
    plan.frame_count = uint32_t(frames);
    scene_capture shot;
    plan.pixels = scene_content(plan, scene_chart(), shot);
    std::string error;
    if (!write_recording(plan, &error)) {
        fprintf(stderr, "write_recording: %s\n", error.c_str());
        return 1;
    }
    krxfs_config.krx_path = strdup(dir.c_str());

    std::vector<double> render, cached, fresh, full;
    for (int f = 0; f + 1 < frames && f < 10; f += 2) {
        // Baseline: frame f rendered alone, as a read of its DNG does.
        char path[64];
        snprintf(path, sizeof path, "/hd.KRX/hd_%06d.dng", f);
        auto t0 = clock_type::now();
        image_buffer_ptr b = get_image_buffer(path, process_frame);
        render.push_back(ms_since(t0));
        if (!b || !b->data) return 1;
        unpin_image_buffer(*b);
        t0 = clock_type::now();
        if (!view(dir, "/view/hd.KRX/" + std::to_string(f) + ".jpg", "")) return 1;
        cached.push_back(ms_since(t0));
        t0 = clock_type::now();
        if (!view(dir, "/view/hd.KRX/" + std::to_string(f) + ".jpg", "size=full")) return 1;
        full.push_back(ms_since(t0));
        t0 = clock_type::now();
        if (!view(dir, "/view/hd.KRX/" + std::to_string(f + 1) + ".jpg", "")) return 1;
        fresh.push_back(ms_since(t0));
    }
    auto t0 = clock_type::now();
    int scrubbed = 0;
    for (int f = 0; f < frames; f++, scrubbed++)
        if (!view(dir, "/view/hd.KRX/" + std::to_string(f) + ".jpg", "ev=0.0&size=half") ||
            !view(dir, "/view/hd.KRX/" + std::to_string(f) + ".json", ""))
            return 1;
    const double scrub_ms = ms_since(t0);

    const double r = median(render);
    printf("render of a frame (baseline)        %7.1f ms\n", r);
    printf("half-size view, frame in the cache  %7.1f ms  (%.2f x the render)\n", median(cached), median(cached) / r);
    printf("half-size view, frame not rendered  %7.1f ms  (render + %.1f ms)\n", median(fresh), median(fresh) - r);
    printf("full-size view, frame in the cache  %7.1f ms  (%.2f x the render)\n", median(full), median(full) / r);
    printf("scrubbing %d frames (image + histogram each): %.1f frames/s\n", scrubbed, scrubbed * 1000.0 / scrub_ms);
    release_image_buffers();
    system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
