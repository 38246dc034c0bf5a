// Recordings in a temporary source directory, rendered straight through the
// pipeline (no mount): the fixture points the settings at the directory and
// turns every correction off, so each test switches on only what it checks.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "krx_writer/krx_writer.h"
#include "render/frame_cache.h"
#include "render/frame_pipeline.h"
#include "settings/krxfs_config.h"
#include "settings/settings_table.h"
#include "support/temp_tree.h"

class render_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir("/tmp/krx_render_XXXXXX");
        ASSERT_FALSE(dir_.empty());
        saved_ = krxfs_config;
        krxfs_config.krx_path = strdup(dir_.c_str());
        store_setting("chroma_smooth", 0);
        store_setting("badpix", 0);
        store_setting("stripes", 0);
        store_setting("dual_iso", 0);
        store_setting("hdr_interpolation_method", 0);
        store_setting("hdr_no_fullres", 0);
        store_setting("hdr_no_alias_map", 0);
        store_setting("fps", 0.0);
        store_setting("deflicker", 0);
        store_setting("fix_pattern_noise", 0);
        release_image_buffers();
    }
    void TearDown() override {
        release_image_buffers();
        free(krxfs_config.krx_path);
        krxfs_config = saved_;
        remove_tree(dir_);
    }

    // The recording <name>.KRX in the source directory, writer defaults.
    krx_recording_plan plan(const std::string& name) const {
        krx_recording_plan s;
        s.path = dir_ + "/" + name + ".KRX";
        return s;
    }
    static std::string frame_path(const std::string& name, uint32_t frame) {
        char digits[16];
        snprintf(digits, sizeof digits, "%06u", frame);
        return "/" + name + ".KRX/" + name + "_" + digits + ".dng";
    }

    // Renders a virtual path with process_frame into a fresh record.
    static std::unique_ptr<image_buffer> render(const std::string& virtual_path) {
        std::unique_ptr<image_buffer> b(new image_buffer);
        b->path = virtual_path;
        const bool made = process_frame(*b);
        EXPECT_EQ(made, bool(b->data)) << virtual_path;  // the answer says whether the file was made
        return b;
    }

    static std::vector<uint16_t> samples_of(const image_buffer& b) {
        std::vector<uint16_t> v(b.data_size / 2);
        if (b.data) memcpy(v.data(), b.data.get(), v.size() * 2);
        return v;
    }

    // Writes the whole file (header part, then data part) below the directory.
    std::string write_file(const image_buffer& b, const std::string& name) const {
        std::string path = dir_ + "/" + name;
        FILE* f = fopen(path.c_str(), "wb");
        if (!f) return "";
        if (b.header) fwrite(b.header.get(), 1, b.header_size, f);
        if (b.data) fwrite(b.data.get(), 1, b.data_size, f);
        fclose(f);
        return path;
    }

    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
    krxfs_config_t saved_{};
};
