// The two text resources: looked up first in the directory that was current
// at start-up, kept once loaded, cut at a zero byte, dropped at shutdown.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "webgui/panel.h"
#include "webgui/resources.h"

namespace {

class resources : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/krxfs_resources_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        panel_set_resource_dirs(dir.c_str());
        release_resources();
    }
    void TearDown() override {
        release_resources();
        panel_set_resource_dirs(nullptr);
        std::filesystem::remove_all(dir);
    }
    void write(const char* name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
    }
    std::filesystem::path dir;
};

TEST_F(resources, start_directory_comes_first_and_text_stops_at_a_zero_byte) {
    write("html_template.html", std::string("mine %s\0after", 13));
    ASSERT_TRUE(load_resource(panel_resource::page_template));
    EXPECT_EQ(resource_text(panel_resource::page_template), "mine %s");
}

TEST_F(resources, loaded_once_until_released) {
    write("html_template.html", "first");
    ASSERT_TRUE(load_resource(panel_resource::page_template));
    write("html_template.html", "second");
    ASSERT_TRUE(load_resource(panel_resource::page_template));
    EXPECT_EQ(resource_text(panel_resource::page_template), "first");
    release_resources();
    EXPECT_EQ(resource_text(panel_resource::page_template), "");
    ASSERT_TRUE(load_resource(panel_resource::page_template));
    EXPECT_EQ(resource_text(panel_resource::page_template), "second");
}

TEST_F(resources, falls_back_to_the_shipped_files) {
    // Nothing in the start directory: the project's own template and the
    // pinned script, from the source tree of this build.
    ASSERT_TRUE(load_resource(panel_resource::page_template));
    EXPECT_NE(resource_text(panel_resource::page_template).find("/jquery-1.12.0.min.js"), std::string::npos);
    if (!load_resource(panel_resource::jquery)) GTEST_SKIP() << "jQuery is not installed (npm install)";
    EXPECT_EQ(resource_text(panel_resource::jquery).compare(0, 18, "/*! jQuery v1.12.0"), 0);
}

}  // namespace
