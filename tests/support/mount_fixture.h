// A private KRXFS mount for tests that go through the kernel.
//
//   TEST_F(mount_test, lists_frames) {
//       ASSERT_TRUE(fs.write_recording(plan));      // plan.path relative to fs.src()
//       ASSERT_TRUE(fs.mount({"--stripes"}));       // runs the real binary with -f
//       auto bytes = fs.read_file("clip.KRX/clip_000000.dng");
//       ...                                         // fs.stderr_text() has the log
//   }                                               // unmounted even if the test failed
//
// Each mounted_fs owns a temporary directory holding src/ (the source
// directory) and mnt/ (the mount point). The destructor unmounts
// (fusermount -u, then umount -l), stops the process and removes the
// directory; an atexit hook and fatal-signal handlers unmount whatever is
// still mounted. mount_test skips when /dev/fuse is absent.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "krx_writer/krx_writer.h"
#include "support/loopback.h"

class mounted_fs {
public:
    mounted_fs();
    ~mounted_fs();
    mounted_fs(const mounted_fs&) = delete;
    mounted_fs& operator=(const mounted_fs&) = delete;

    static bool fuse_available();

    // Writes a recording below src/ (a relative plan.path is taken below src/).
    ::testing::AssertionResult write_recording(krx_recording_plan plan);
    // Writes a plain file below src/, making its directories.
    ::testing::AssertionResult write_source_file(const std::string& relative, const std::string& content);

    // Starts the binary: --krx_dir=<src> --port=<free port> <options> -f <mnt>
    // (no --port or --krx_dir of ours when options has one), in `working_directory`
    // (default: the fixture's directory), and waits until the mount is live.
    ::testing::AssertionResult mount(const std::vector<std::string>& options = {},
                                     const std::string& working_directory = "");
    // The program the next mount runs (default: the krxfs binary).
    void use_binary(const std::string& binary) { binary_ = binary; }
    // Unmounts and waits for the process to end; true when it was mounted
    // and is gone now.
    bool unmount();
    bool is_mounted() const;
    // How the process ended at the last unmount: its exit status, 128 +
    // the signal that ended it, or -1 when it had to be killed.
    int exit_status() const { return exit_status_; }

    const std::string& root() const { return root_; }  // the temporary directory
    const std::string& src() const { return src_; }
    const std::string& mnt() const { return mnt_; }
    std::string src(const std::string& relative) const { return src_ + "/" + relative; }
    std::string mnt(const std::string& relative) const { return mnt_ + "/" + relative; }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }

    // Whole file below mnt/; nothing when it cannot be read.
    std::optional<std::string> read_file(const std::string& relative) const;
    // Names of a directory below mnt/ ("" = the root) in listing order,
    // "." and ".." left out; nothing when it cannot be listed.
    std::optional<std::vector<std::string>> list(const std::string& relative = "") const;

    std::string stdout_text() const;  // of the program, so far
    std::string stderr_text() const;

private:
    std::string root_, src_, mnt_;
    std::string binary_ = KRXFS_BINARY;
    int port_ = 0;
    pid_t pid_ = -1;
    int exit_status_ = -1;
    int slot_ = -1;  // in the emergency-unmount registry
    static constexpr int PANEL_PORT_RETRIES = 3;
    int panel_port_retries_ = PANEL_PORT_RETRIES;
};

class mount_test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!mounted_fs::fuse_available()) GTEST_SKIP() << "/dev/fuse is not available";
    }
    mounted_fs fs;
};

