// Settings changed through the panel while file-system threads render
// frames and the panel renders previews: no data race on the settings
// record or the frame buffer cache (run under ThreadSanitizer in CI).
#include <atomic>
#include <thread>
#include <vector>

#include "render/frame_pipeline.h"
#include "render/image_buffer.h"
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
    EXPECT_EQ(setting(krxfs_config.fix_pattern_noise), 1);
    EXPECT_DOUBLE_EQ(setting(krxfs_config.fps), 23.976);
}

}  // namespace
