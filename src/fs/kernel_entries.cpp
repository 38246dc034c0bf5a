/*
 * Sends the kernel invalidations for single names, each from a detached thread that looks up the
 * parent's node number first. entries_lock guards the mount pointer, the root and the in-flight
 * count, and is released before the kernel is called. A notice is counted under the same lock that
 * showed the mount present, so the stop call cannot return while a thread still uses the fuse
 * handle.
 */
#include "fs/kernel_entries.h"

#include <fuse_lowlevel.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

std::mutex entries_lock;
std::condition_variable entries_done;
struct fuse* mounted = nullptr;
std::string mount_root;
int in_flight = 0;

// The FUSE library numbers its nodes itself and shows those numbers as the
// inode numbers of the mount (without use_ino); the root is 1.
bool parent_node(const std::string& parent, fuse_ino_t* node) {
    if (parent.empty() || parent == "/") {
        *node = FUSE_ROOT_ID;
        return true;
    }
    struct stat st;
    // This lstat comes back through the mount as a request, so it must not run with entries_lock
    // held.
    if (mount_root.empty() || lstat((mount_root + parent).c_str(), &st) != 0) return false;
    *node = fuse_ino_t(st.st_ino);
    return true;
}

// "/a/b" splits into parent "/a" and name "b"; "/b" leaves an empty parent, which means the root.
// A path without a slash or with nothing after it is ignored.
void forget_now(struct fuse* fs, const std::string& virtual_path) {
    const size_t slash = virtual_path.rfind('/');
    if (slash == std::string::npos || slash + 1 >= virtual_path.size()) return;
    const std::string name = virtual_path.substr(slash + 1);
    fuse_ino_t parent = 0;
    if (!parent_node(virtual_path.substr(0, slash), &parent)) return;
    if (struct fuse_chan* channel = fuse_session_next_chan(fuse_get_session(fs), nullptr))
        fuse_lowlevel_notify_inval_entry(channel, parent, name.c_str(), name.size());
}

}  // namespace

void kernel_entries_start(struct fuse* fs, const std::string& mountpoint) {
    std::lock_guard<std::mutex> hold(entries_lock);
    mounted = fs;
    mount_root = mountpoint;
    while (mount_root.size() > 1 && mount_root.back() == '/') mount_root.pop_back();
}

void kernel_entries_stop() {
    std::unique_lock<std::mutex> hold(entries_lock);
    // Cleared before the wait, so new notices are turned away and in_flight can only fall.
    mounted = nullptr;
    entries_done.wait(hold, [] { return in_flight == 0; });
}

void kernel_forget_entry(const std::string& virtual_path, bool wait) {
    struct fuse* fs = nullptr;
    // Shared with the thread, which may still set it after a waiting caller has timed out and
    // returned.
    auto done = std::make_shared<bool>(false);
    {
        std::lock_guard<std::mutex> hold(entries_lock);
        if (!mounted) return;
        fs = mounted;
        in_flight++;
    }
    std::thread([fs, virtual_path, done] {
        forget_now(fs, virtual_path);
        std::lock_guard<std::mutex> hold(entries_lock);
        *done = true;
        in_flight--;
        entries_done.notify_all();
    }).detach();
    if (!wait) return;
    std::unique_lock<std::mutex> hold(entries_lock);
    entries_done.wait_for(hold, std::chrono::seconds(1), [&done] { return *done; });
}
