// The viewer asks the frame cache for a frame by the path the mount lists
// it under, so that a frame viewed and a frame read through the mount are
// one record rendered once: also when the listing shortens a long stem, and
// under a naming scheme that lists the recording by another name.
#include <algorithm>
#include <string>
#include <vector>

#include "container/display_name.h"
#include "render/frame_cache.h"
#include "vpath/paths.h"
#include "webgui/panel_fixture.h"
#include "webgui/request_text.h"

namespace {

class frame_viewer_key : public panel_suite {
  protected:
    static const std::string long_stem;

    static void SetUpTestSuite() {
        panel_suite::SetUpTestSuite();
        krx_recording_plan clip;
        clip.frame_count = 3;
        std::filesystem::create_directories(source / "dir");
        for (const char* name : {"plain.KRX", "clip.KRX", "clip.A.KRX"}) write(clip, source / "dir" / name);
        write(clip, source / (long_stem + ".KRX"));
    }
    void TearDown() override {
        reset_settings();
        release_name_map();
        release_image_buffers();
    }
};

// A stem longer than a frame name leaves room for.
const std::string frame_viewer_key::long_stem(250, 'a');

TEST_F(frame_viewer_key, the_viewer_renders_the_frame_under_the_listed_path) {
    const std::string shortened = fit_name(long_stem, NAME_ROOM - 15);
    ASSERT_NE(shortened, long_stem);
    struct key_case {
        const char* what;
        std::string recording;  // as in the panel's links
        int name_scheme;
        std::string key;  // the path the mount lists frame 1 under
    } cases[] = {
        {"real names", "/dir/plain.KRX", 0, "/dir/plain.KRX/plain_000001.dng"},
        {"a long stem, shortened", "/" + long_stem + ".KRX", 0,
         "/" + long_stem + ".KRX/" + shortened + "_000001.dng"},
        {"listed by its stem with a counter", "/dir/clip.KRX", 2, "/dir/clip-2/clip-2_000001.dng"},
    };
    for (const key_case& c : cases) {
        SCOPED_TRACE(c.what);
        store_setting("name_scheme", c.name_scheme);
        if (c.name_scheme != 0) {
            // What the mount's listing of /dir shows under the scheme: the
            // first of the two recordings that share a stem keeps it.
            const std::string dir = (source / "dir").string();
            name_map_replace_directory("/dir", {{dir + "/clip.A.KRX", "/dir/clip"}, {dir + "/clip.KRX", "/dir/clip-2"}});
        }
        release_image_buffers();
        std::string target = "/view";
        append_percent_encoded(target, c.recording, true);
        http_answer a = http_get(port, target + "/1.jpg");
        ASSERT_EQ(a.status, 200) << a.body;
        EXPECT_EQ(image_buffer_paths(), std::vector<std::string>{c.key});
    }
}

}  // namespace
