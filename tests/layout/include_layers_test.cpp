// The folders of src/ form layers, and every include runs downward:
//   app -> webgui, fs -> render -> products, corrections, dualiso, demosaic
//       -> container -> vpath -> settings
// A folder may include from folders of a lower rank only; folders of the
// same rank stay out of each other. A folder's sub-folders (dualiso's
// stages) belong to its layer.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

const std::map<std::string, int> folder_rank = {
    {"settings", 0}, {"vpath", 1},       {"container", 2}, {"corrections", 3}, {"demosaic", 3},
    {"dualiso", 4},  {"products", 4},    {"render", 5},    {"fs", 6},          {"webgui", 6},
    {"app", 7},
};

struct include_line {
    std::string file;  // relative to src/
    int line;
    std::string target_folder;
};

// The folder of src/ an include names, in any of its forms: "render/x.h",
// <render/x.h>, "../render/x.h" (from the including file's folder),
// "../../src/render/x.h"; empty for a file of the including folder itself
// and for headers outside src/ (<sys/stat.h>, <gtest/gtest.h>).
std::string included_folder(const fs::path& src, const fs::path& including_file, const std::string& target) {
    fs::path resolved = target.compare(0, 3, "../") == 0 || target.compare(0, 2, "./") == 0
                            ? (including_file.parent_path() / target).lexically_normal()
                            : (src / target).lexically_normal();
    const fs::path relative = resolved.lexically_relative(src);
    if (relative.empty() || *relative.begin() == "..") return "";
    const std::string first = relative.begin()->string();
    if (std::distance(relative.begin(), relative.end()) < 2) return "";  // a file in no folder
    return fs::is_directory(src / first) ? first : "";
}

std::vector<include_line> cross_folder_includes(const fs::path& src) {
    const std::regex include_re(R"(^\s*#\s*include\s*[<"]([^>"]+)[>"])");
    std::vector<include_line> found;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file()) continue;
        const std::string ext = entry.path().extension().string();
        if (ext != ".h" && ext != ".cpp") continue;
        std::ifstream in(entry.path());
        std::string text;
        for (int n = 1; std::getline(in, text); n++) {
            std::smatch m;
            if (!std::regex_search(text, m, include_re)) continue;
            const std::string folder = included_folder(src, entry.path(), m[1]);
            if (!folder.empty()) found.push_back({fs::relative(entry.path(), src).generic_string(), n, folder});
        }
    }
    return found;
}

std::string folder_of(const std::string& relative) { return relative.substr(0, relative.find('/')); }

TEST(include_layers, every_folder_of_src_has_a_layer) {
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(KRXFS_SOURCE_DIR) / "src")) {
        if (!entry.is_directory()) continue;
        EXPECT_TRUE(folder_rank.count(entry.path().filename().string()))
            << entry.path().filename() << " is in no layer; add it to the table of this test";
    }
}

TEST(include_layers, includes_run_downward_only) {
    const std::vector<include_line> includes = cross_folder_includes(fs::path(KRXFS_SOURCE_DIR) / "src");
    ASSERT_FALSE(includes.empty());
    for (const include_line& inc : includes) {
        const std::string from = folder_of(inc.file);
        if (from == inc.target_folder) continue;
        auto from_rank = folder_rank.find(from);
        auto to_rank = folder_rank.find(inc.target_folder);
        if (from_rank == folder_rank.end() || to_rank == folder_rank.end()) {
            ADD_FAILURE() << inc.file << ":" << inc.line << ": folder without a layer";
            continue;
        }
        EXPECT_LT(to_rank->second, from_rank->second)
            << inc.file << ":" << inc.line << " includes " << inc.target_folder << "/, which is not below " << from
            << "/";
    }
}

// Every form of include is seen, so none slips past the layers.
TEST(include_layers, every_form_of_include_names_its_folder) {
    const fs::path src = fs::path(KRXFS_SOURCE_DIR) / "src";
    const fs::path from = src / "container" / "recording.cpp";
    const fs::path from_stage = src / "dualiso" / "merge" / "final_blend.cpp";
    const struct {
        const char* target;
        const char* folder;
    } cases[] = {
        {"render/frame_pipeline.h", "render"},  {"../render/frame_pipeline.h", "render"},
        {"../../src/render/frame_cache.h", "render"}, {"./recording.h", "container"},
        {"recording.h", ""},                    {"sys/stat.h", ""},
        {"gtest/gtest.h", ""},                  {"../../tests/support/loopback.h", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(included_folder(src, from, c.target), c.folder) << c.target;

    // From a sub-folder: the forms name the top folder of src/.
    const struct {
        const char* target;
        const char* folder;
    } stage_cases[] = {
        {"dualiso/tables/ev_tables20.h", "dualiso"}, {"../tables/ev_tables20.h", "dualiso"},
        {"../../corrections/raw_tables.h", "corrections"}, {"../../render/frame_pipeline.h", "render"},
        {"final_blend.h", ""},
    };
    for (const auto& c : stage_cases)
        EXPECT_EQ(included_folder(src, from_stage, c.target), c.folder) << c.target;
}

}  // namespace
