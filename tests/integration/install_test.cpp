// An installation works from any prefix: installed into a temporary prefix
// and started from another directory, with the build and source trees
// hidden, the program serves the panel's page and script from
// PREFIX/share/krxfs. A data file missing there answers 500 with a line
// naming it, and the program says once where it looked.
//
// The program runs in a mount namespace of its own, in which the build and
// source trees are covered by empty file systems; its mount lives and ends
// with that namespace.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "support/mount_fixture.h"
#include "support/subprocess.h"
#include "webgui/panel_http_client.h"

namespace {

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The installed program, started with the trees hidden; stopped at the end.
class hidden_tree_run {
  public:
    hidden_tree_run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                    const std::string& err_file) {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> c_args;
        for (std::string& a : argv) c_args.push_back(&a[0]);
        c_args.push_back(nullptr);
        // The deeper tree first, so that covering one never hides the other.
        std::string first = KRXFS_BUILD_DIR, second = KRXFS_SOURCE_DIR;
        if (second.size() > first.size()) std::swap(first, second);
        pid_ = fork();
        if (pid_ != 0) return;
        int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null_fd = open("/dev/null", O_RDWR);
        if (err < 0 || null_fd < 0) _exit(120);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(err, 2);
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(121);
        if (mount("tmpfs", first.c_str(), "tmpfs", 0, "size=64k") != 0 ||
            mount("tmpfs", second.c_str(), "tmpfs", 0, "size=64k") != 0)
            _exit(122);
        if (chdir(cwd.c_str()) != 0) _exit(123);
        execv(c_args[0], c_args.data());
        _exit(127);
    }
    ~hidden_tree_run() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 500; i++) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    // Waits until the panel answers; false when the program ended first.
    bool wait_for_panel(int port) {
        for (int i = 0; i < 1500; i++) {
            if (http_get(port, "/get_value").ok) return true;
            if (waitpid(pid_, &status_, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The program could not get a mount namespace to hide the trees in.
    bool no_namespace() const { return WIFEXITED(status_) && WEXITSTATUS(status_) == 121; }

  private:
    pid_t pid_ = -1;
    int status_ = 0;
};

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) n++;
    return n;
}

TEST(install, runs_from_a_temporary_prefix_with_the_build_and_source_trees_hidden) {
    if (!mounted_fs::fuse_available()) GTEST_SKIP() << "/dev/fuse is not available";
    mounted_fs fs;  // its directories only: the program is started here by hand
    krx_recording_plan plan;
    plan.path = "A001.KRX";
    plan.frame_count = 3;
    ASSERT_TRUE(fs.write_recording(plan));
    const std::string elsewhere = fs.root() + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);

    struct {
        const char* name;
        const char* removed;  // data file taken out of the installation
        int page_status;
        int script_status;
    } cases[] = {
        {"complete", nullptr, 200, 200},
        {"no_template", "html_template.html", 500, 200},
        {"no_script", "jquery-1.12.0.min.js", 200, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string prefix = fs.root() + "/" + c.name;
        process_result installed = run_process({KRXFS_CMAKE_COMMAND, "--install", KRXFS_BUILD_DIR, "--prefix", prefix}, 120);
        ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
        const std::string data_dir = prefix + "/share/krxfs";
        ASSERT_TRUE(exists(prefix + "/bin/krxfs"));
        ASSERT_TRUE(exists(data_dir + "/html_template.html"));
        if (!exists(data_dir + "/jquery-1.12.0.min.js")) {
            GTEST_SKIP() << "jQuery was not installed (npm ci)";
        }
        if (c.removed) {
            ASSERT_EQ(unlink((data_dir + "/" + c.removed).c_str()), 0);
        }

        const int port = free_tcp_port();
        const std::string err_file = prefix + "/krxfs.stderr";
        {
            hidden_tree_run run(prefix + "/bin/krxfs",
                                {"--krx_dir=" + fs.src(), "--port=" + std::to_string(port), "-f", fs.mnt()}, elsewhere,
                                err_file);
            const bool up = run.wait_for_panel(port);
            if (!up && run.no_namespace()) {
                GTEST_SKIP() << "no mount namespace to hide the trees in";
            }
            ASSERT_TRUE(up) << read_text_file(err_file);
            for (int round = 0; round < 2; round++) {
                http_answer page = http_get(port, "/");
                http_answer script = http_get(port, "/jquery-1.12.0.min.js");
                EXPECT_EQ(page.status, c.page_status);
                EXPECT_EQ(script.status, c.script_status);
                if (c.page_status == 200) {
                    EXPECT_NE(page.body.find("A001.KRX"), std::string::npos);
                    EXPECT_NE(page.body.find("/jquery-1.12.0.min.js"), std::string::npos);
                }
                if (c.script_status == 200) {
                    EXPECT_EQ(script.body.compare(0, 18, "/*! jQuery v1.12.0"), 0);
                }
                for (const http_answer* a : {&page, &script}) {
                    if (a->status != 500) continue;
                    EXPECT_NE(a->body.find(c.removed), std::string::npos) << a->body;
                    EXPECT_EQ(count_of(a->body, "\n"), 1u) << a->body;
                    EXPECT_EQ(a->body.back(), '\n');
                }
            }
        }
        const std::string err = read_text_file(err_file);
        if (c.removed) {
            // Once, naming both places: the start directory and the installation.
            EXPECT_EQ(count_of(err, "looked for"), 1u) << err;
            EXPECT_NE(err.find(elsewhere + "/" + c.removed), std::string::npos) << err;
            EXPECT_NE(err.find(data_dir + "/" + c.removed), std::string::npos) << err;
        }
        EXPECT_EQ(err.find(KRXFS_SOURCE_DIR), std::string::npos) << err;
        EXPECT_EQ(err.find(KRXFS_BUILD_DIR), std::string::npos) << err;
    }
}

}  // namespace
