// What the browser tests share: the check that node, chromium and the
// browser driver are there, and reading fields of the one JSON line a
// browser script prints about what it saw.
#pragma once

#include <sys/stat.h>

#include <regex>
#include <string>

#include "support/mount_fixture.h"
#include "support/subprocess.h"

inline bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The text of a field of the report: an array, a string (quoted) or a number.
inline std::string json_field(const std::string& json, const std::string& name) {
    std::smatch m;
    std::regex field("\"" + name + "\":(\\[[^\\]]*\\]|\"[^\"]*\"|[-0-9.]+)");
    return std::regex_search(json, m, field) ? m[1].str() : "";
}

// A mount test that also needs a browser; skipped without one.
class browser_test : public mount_test {
  protected:
    void SetUp() override {
        mount_test::SetUp();
        if (IsSkipped()) return;
        if (!file_exists(std::string(KRXFS_SOURCE_DIR) + "/node_modules/playwright-core/package.json"))
            GTEST_SKIP() << "node_modules/playwright-core is not installed (npm install)";
        if (run_process({"sh", "-c", "command -v node && command -v chromium"}, 10).status != 0)
            GTEST_SKIP() << "node or chromium is not on PATH";
    }
};
