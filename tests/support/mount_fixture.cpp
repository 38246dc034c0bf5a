/*
 * Runs the filesystem binary as a child process over a private temporary directory and takes the
 * mount down again afterwards. Mounting forks the program, enters its pid and mount point in a
 * table, and polls until the mount point lies on another device than its parent directory.
 * Unmounting detaches it, reaps the child and frees the table slot. The table is shared by the
 * whole process, so that an exit hook and signal handlers can detach mounts whose fixture never
 * got to its destructor.
 */
#include "support/mount_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/subprocess.h"

namespace {

// Mounts still live, kept in plain arrays so a signal handler can walk them.
constexpr int MAX_MOUNTS = 64;
// pid and point hold meaning only while used is 1; used is a sig_atomic_t because a signal handler
// reads it.
struct mount_slot {
    volatile sig_atomic_t used;
    pid_t pid;
    char point[PATH_MAX];
};
mount_slot live_mounts[MAX_MOUNTS];
std::mutex live_mounts_lock;
char fusermount_path[PATH_MAX] = "/bin/fusermount";

// Takes no lock: the thread the signal interrupted may hold live_mounts_lock and could then never
// release it. The -z makes the unmount lazy, so a mount with open files is detached too.
void emergency_unmount_all() {
    for (mount_slot& slot : live_mounts) {
        if (!slot.used) continue;
        pid_t child = fork();
        if (child == 0) {
            char* const args[] = {const_cast<char*>("fusermount"), const_cast<char*>("-uz"), slot.point, nullptr};
            execv(fusermount_path, args);
            // _exit skips the exit hooks; a plain exit would run this same walk again inside the
            // child.
            _exit(127);
        }
        if (child > 0) waitpid(child, nullptr, 0);
        if (slot.pid > 0) kill(slot.pid, SIGKILL);
        slot.used = 0;
    }
}

// Restoring the default action before raising again lets the process die of the original signal,
// so whoever waits for it still sees the true cause.
void on_fatal_signal(int signal_number) {
    emergency_unmount_all();
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void install_emergency_unmount() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const char* candidate : {"/bin/fusermount", "/usr/bin/fusermount", "/usr/local/bin/fusermount"})
            if (access(candidate, X_OK) == 0) {
                // The array starts zeroed past its initial text and the last byte is never
                // written, so the path stays terminated.
                std::strncpy(fusermount_path, candidate, sizeof fusermount_path - 1);
                break;
            }
        std::atexit(emergency_unmount_all);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE}) signal(s, on_fatal_signal);
    });
}

// Returns the slot index, or -1 when all 64 are taken; such a mount still works but has no
// emergency unmount.
int register_mount(pid_t pid, const std::string& point) {
    install_emergency_unmount();
    std::lock_guard<std::mutex> hold(live_mounts_lock);
    for (int i = 0; i < MAX_MOUNTS; i++) {
        if (live_mounts[i].used) continue;
        live_mounts[i].pid = pid;
        std::strncpy(live_mounts[i].point, point.c_str(), PATH_MAX - 1);
        live_mounts[i].point[PATH_MAX - 1] = 0;
        // Set last, so that a walk starting during the registration passes over a half-filled
        // slot.
        live_mounts[i].used = 1;
        return i;
    }
    return -1;
}

void unregister_mount(int slot) {
    if (slot < 0) return;
    std::lock_guard<std::mutex> hold(live_mounts_lock);
    live_mounts[slot].used = 0;
}

// A failed stat counts as a different device. is_mounted therefore still says true for a mount
// point whose FUSE process has died and which answers stat with an error, and unmount goes on to
// detach it.
bool same_device(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

// Returning 0 keeps nftw walking even when one entry could not be removed.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    remove(path);
    return 0;
}

// Makes each directory before the last slash, not the final name: /a/b/clip.KRX makes /a and /a/b.
bool make_parents(const std::string& path) {
    for (size_t i = 1; i < path.size(); i++)
        if (path[i] == '/') {
            std::string dir = path.substr(0, i);
            if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return false;
        }
    return true;
}

// Polls every 10 ms and at least once, even for a wait of 0. Success also reaps the child, so its
// pid must not be waited for again.
bool process_gone(pid_t pid, int wait_ms, int* status) {
    for (int waited = 0; waited <= wait_ms; waited += 10) {
        if (waitpid(pid, status, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

bool mounted_fs::fuse_available() { return access("/dev/fuse", R_OK | W_OK) == 0; }

mounted_fs::mounted_fs() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/krxfs-mount-XXXXXX";
    // mkdtemp fills in the X characters in place. On failure root_ stays empty, which mount
    // reports and the destructor checks.
    if (mkdtemp(pattern.data())) {
        root_ = pattern;
        src_ = root_ + "/src";
        mnt_ = root_ + "/mnt";
        mkdir(src_.c_str(), 0777);
        mkdir(mnt_.c_str(), 0777);
    }
}

mounted_fs::~mounted_fs() {
    unmount();
    // Deletes nothing while the mount is still there. FTW_DEPTH visits contents before their
    // directory, and FTW_PHYS does not follow symbolic links.
    if (!root_.empty() && !is_mounted() && !std::getenv("KRXFS_KEEP_TEST_DIRS"))
        nftw(root_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

::testing::AssertionResult mounted_fs::write_recording(krx_recording_plan plan) {
    if (plan.path.empty() || plan.path[0] != '/') plan.path = src(plan.path);
    if (!make_parents(plan.path)) return ::testing::AssertionFailure() << "cannot make the parents of " << plan.path;
    std::string error;
    // The leading :: selects the free function, which the member of the same name hides.
    if (!::write_recording(plan, &error))
        return ::testing::AssertionFailure() << "write_recording(" << plan.path << "): " << error;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult mounted_fs::write_source_file(const std::string& relative, const std::string& content) {
    std::string path = src(relative);
    if (!make_parents(path)) return ::testing::AssertionFailure() << "cannot make the parents of " << path;
    std::ofstream out(path, std::ios::binary);
    out << content;
    // Closing before the check lets a failed final flush show up in the stream state.
    out.close();
    if (!out) return ::testing::AssertionFailure() << "cannot write " << path;
    return ::testing::AssertionSuccess();
}

bool mounted_fs::is_mounted() const { return !mnt_.empty() && !same_device(mnt_, root_); }

::testing::AssertionResult mounted_fs::mount(const std::vector<std::string>& options,
                                             const std::string& working_directory) {
    if (root_.empty()) return ::testing::AssertionFailure() << "no temporary directory";
    if (pid_ > 0) return ::testing::AssertionFailure() << "already mounted";
    std::vector<std::string> argv = {binary_};
    bool has_port = false, has_source = false;
    // Only the joined form counts: "--port=8080" is recognised, "--port" followed by "8080" is
    // not.
    for (const std::string& o : options) {
        has_port |= o.rfind("--port=", 0) == 0;
        has_source |= o.rfind("--krx_dir=", 0) == 0 || o.rfind("--krx-dir=", 0) == 0;
    }
    if (!has_source) argv.push_back("--krx_dir=" + src_);
    if (!has_port) {
        port_ = free_tcp_port();
        argv.push_back("--port=" + std::to_string(port_));
    }
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("-f");
    argv.push_back(mnt_);

    std::string out_file = root_ + "/krxfs.stdout", err_file = root_ + "/krxfs.stderr";
    std::string cwd = working_directory.empty() ? root_ : working_directory;
    // These pointers refer to the strings in argv, which must not change until the exec.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return ::testing::AssertionFailure() << "fork: " << std::strerror(errno);
    if (pid == 0) {
        int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null_in = open("/dev/null", O_RDONLY);
        // chdir comes before execv, so a relative binary path is resolved from the working
        // directory.
        if (out < 0 || err < 0 || null_in < 0 || chdir(cwd.c_str()) != 0) _exit(126);
        dup2(null_in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(args[0], args.data());
        _exit(127);
    }
    pid_ = pid;
    slot_ = register_mount(pid, mnt_);
    for (int waited = 0; waited < 15000; waited += 10) {
        if (is_mounted()) {
            // The free port we chose can be taken by another test before the
            // panel binds it: mount again on another one.
            if (!has_port && stderr_text().find("the panel could not start listening") != std::string::npos &&
                panel_port_retries_ > 0) {
                // The count is a member so that it carries over into the nested call: 3 retries
                // allow 4 starts. Each start truncates the stderr file, so an old message cannot
                // trigger another retry.
                panel_port_retries_--;
                unmount();
                return mount(options, working_directory);
            }
            panel_port_retries_ = PANEL_PORT_RETRIES;
            return ::testing::AssertionSuccess();
        }
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // waitpid has already reaped the child, so the pid is dropped here and unmount will
            // not wait for it. The status printed is the raw wait status: exit code 127 from a
            // failed exec shows as 32512.
            pid_ = -1;
            unregister_mount(slot_);
            slot_ = -1;
            return ::testing::AssertionFailure() << "krxfs ended before mounting, status " << status
                                                 << ", stderr:\n" << stderr_text();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    unmount();
    return ::testing::AssertionFailure() << "mount did not become live; stderr:\n" << stderr_text();
}

bool mounted_fs::unmount() {
    if (pid_ <= 0) return false;
    if (is_mounted()) {
        for (int attempt = 0; attempt < 20 && is_mounted(); attempt++) {
            if (run_process({fusermount_path, "-u", mnt_}, 10).status == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));  // busy: a reader may still be closing
        }
        if (is_mounted()) run_process({"umount", "-l", mnt_}, 10);
    }
    // Waits about 10 seconds for a voluntary end before SIGKILL. Exit code 3 is stored as 3, death
    // by signal 11 as 139.
    int status = 0;
    bool gone = process_gone(pid_, 10000, &status);
    exit_status_ = !gone ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (!gone) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    // The slot is kept until the process has gone, so a crash during the steps above still gets
    // the emergency unmount.
    unregister_mount(slot_);
    slot_ = -1;
    return gone && !is_mounted();
}

std::optional<std::string> mounted_fs::read_file(const std::string& relative) const {
    std::ifstream in(mnt(relative), std::ios::binary);
    if (!in) return std::nullopt;
    // An empty file yields an empty string, not nullopt.
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

std::optional<std::vector<std::string>> mounted_fs::list(const std::string& relative) const {
    DIR* dir = opendir(relative.empty() ? mnt_.c_str() : mnt(relative).c_str());
    if (!dir) return std::nullopt;
    std::vector<std::string> names;
    while (struct dirent* e = readdir(dir))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
    closedir(dir);
    return names;
}

// Both logs outlive unmount and are lost at the next mount or with the directory.
std::string mounted_fs::stdout_text() const { return read_text_file(root_ + "/krxfs.stdout"); }
std::string mounted_fs::stderr_text() const { return read_text_file(root_ + "/krxfs.stderr"); }
