// Settings changed through the panel while file-system threads render
// frames and the panel renders previews: no data race on the settings
// record or the frame buffer cache (run under ThreadSanitizer in CI), and
// no snapshot that holds half of a change.
#include <atomic>
#include <thread>
#include <vector>

#include "render/frame_cache.h"
#include "render/frame_pipeline.h"
#include "webgui/panel_fixture.h"

namespace {

class panel_settings_race : public panel_suite {
  protected:
    static void SetUpTestSuite() {
        panel_suite::SetUpTestSuite();
        krx_recording_plan clip;
        clip.frame_count = 24;
        write(clip, source / "A.KRX");
    }
};

TEST_F(panel_settings_race, set_value_while_frames_render) {
    std::atomic<bool> done{false};
    std::atomic<int> rendered{0};
    std::vector<std::thread> renderers;
    for (int t = 0; t < 4; t++) {
        renderers.emplace_back([&, t] {
            for (int i = 0; !done.load() && i < 200; i++) {
                char path[64];
                snprintf(path, sizeof path, "/A.KRX/A_%06d.dng", (t * 7 + i) % 24);
                image_buffer_ptr frame = get_image_buffer(path, process_frame);
                if (frame && frame->data) rendered++;
                release_image_buffer_path(path);
            }
        });
    }
    const char* changes[] = {"/set_value?badpix=1&chroma_smooth=2", "/set_value?fps=23.976&stripes=1",
                             "/set_value?badpix=0&chroma_smooth=0&fix_pattern_noise=1", "/A.KRX/_PREVIEW.gif",
                             "/get_value"};
    for (int i = 0; i < 60; i++) EXPECT_EQ(http_get(port, changes[i % 5]).status, 200);
    done = true;
    for (std::thread& t : renderers) t.join();
    EXPECT_GT(rendered.load(), 0);
    EXPECT_EQ(take_settings_snapshot().values.fix_pattern_noise, 1);
    EXPECT_DOUBLE_EQ(take_settings_snapshot().values.fps, 23.976);
}

TEST_F(panel_settings_race, a_snapshot_never_holds_half_of_a_change) {
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, rendered{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; t++) {
        readers.emplace_back([&, t] {
            for (int i = 0; !done.load(); i++) {
                // Every change below sets these four together.
                const krxfs_config_t s = take_settings_snapshot().values;
                const bool on = s.badpix == 2;
                if ((s.chroma_smooth == 3) != on || (s.deflicker == 4000) != on || (s.fps == 50.0) != on) torn++;
                if (i % 16 == 0) {
                    char path[64];
                    snprintf(path, sizeof path, "/A.KRX/A_%06d.dng", (t * 5 + i) % 24);
                    image_buffer_ptr frame = get_image_buffer(path, process_frame);
                    if (frame && frame->data) rendered++;
                    release_image_buffer_path(path);
                }
            }
        });
    }
    for (int i = 0; i < 200; i++)
        EXPECT_EQ(http_get(port, i % 2 ? "/set_value?badpix=2&chroma_smooth=3&deflicker=4000&fps=50"
                                       : "/set_value?badpix=0&chroma_smooth=0&deflicker=0&fps=0")
                      .status,
                  200);
    done = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(rendered.load(), 0);
}

}  // namespace
