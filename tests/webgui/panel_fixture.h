// The panel started in-process on a free loopback port over a temporary
// source directory; the directory is removed and the panel stopped at the
// end of the test suite.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "krx_writer/krx_writer.h"
#include "settings/krxfs_config.h"
#include "settings/settings_table.h"
#include "webgui/panel.h"
#include "webgui/panel_http_client.h"

inline void reset_settings() {
    for (const setting_def* s : panel_settings_in_order()) store_setting(s->name, 0);
}

class panel_suite : public ::testing::Test {
  protected:
    static std::filesystem::path root;    // holds source/ and outside/
    static std::filesystem::path source;  // krx_path
    static int port;

    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/krxfs_panel_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        source = root / "source";
        std::filesystem::create_directories(source);
        std::filesystem::create_directories(root / "outside");
        krxfs_config.krx_path = strdup(source.c_str());
        for (int attempt = 0; attempt < 5 && panel_port() == 0; attempt++) {
            port = free_tcp_port();
            static std::string port_text;
            port_text = std::to_string(port);
            krxfs_config.port = &port_text[0];
            panel_stop = 0;
            ASSERT_TRUE(panel_start(&krxfs_config));
            if (panel_port() == 0) {
                panel_stop = 1;
                panel_join();
            }
        }
        ASSERT_EQ(panel_port(), port);
    }

    static void TearDownTestSuite() {
        panel_stop = 1;
        panel_join();
        panel_release_resources();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
        free(krxfs_config.krx_path);
        krxfs_config.krx_path = nullptr;
        krxfs_config.port = nullptr;
    }

    void SetUp() override { reset_settings(); }

    // Writes a recording below the source directory (or anywhere below root).
    static void write(krx_recording_plan plan, const std::filesystem::path& where) {
        plan.path = where.string();
        std::string error;
        ASSERT_TRUE(write_recording(plan, &error)) << error;
    }
};

inline std::filesystem::path panel_suite::root;
inline std::filesystem::path panel_suite::source;
inline int panel_suite::port = 0;
