/*
 * Forks a watcher that blocks reading a pipe whose write end stays in the serving process. An
 * ordinary end sends one byte through finish_mount_release(), and the watcher leaves quietly. If
 * the process dies first, the kernel closes the write end, the read returns 0, and the watcher
 * detaches the mount point. done_pipe is -1 while there is no watcher to tell, which makes a
 * finish without a start do nothing.
 */
#include "app/mount_release.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int done_pipe = -1;  // its write end; the watcher reads the other

// The fusermount program, found before the watcher starts (nothing after
// the fork may allocate).
std::string find_fusermount() {
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    dirs += ":/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/fusermount";
        // An empty PATH entry, as in "a::b", is skipped.
        if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "/bin/fusermount";
}

// Every descriptor but standard input, output, error and `keep`: above all
// the connection to the kernel, which must close when the file system's
// process ends.
void close_all_but(int keep) {
    // With keep 5 this closes 3 to 4, then 6 and up. With keep 3 the first range would run from 3
    // to 2, which the kernel refuses, so the loop below does the work.
    if (syscall(SYS_close_range, 3u, unsigned(keep - 1), 0u) == 0 &&
        syscall(SYS_close_range, unsigned(keep + 1), ~0u, 0u) == 0)
        return;
    struct rlimit limit {};
    const int top = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 1u << 20 ? int(limit.rlim_cur) : 1 << 20;
    for (int fd = 3; fd < top; fd++)
        if (fd != keep) close(fd);
}

[[noreturn]] void watch(int done, const char* mountpoint, const char* fusermount, const char* message,
                        size_t message_length) {
    // This also closes the write end inherited through the fork; while the watcher held it, its
    // own read could never see the end of the pipe.
    close_all_but(done);
    // Ctrl-C reaches the whole terminal group, and the watcher has to outlive the file system.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) signal(s, SIG_IGN);
    char byte;
    ssize_t n;
    do n = read(done, &byte, 1);
    while (n < 0 && errno == EINTR);
    if (n == 1) _exit(0);  // unmounted the ordinary way
    ssize_t written = write(STDERR_FILENO, message, message_length);
    (void)written;
    // Needs privilege; an ordinary user's mount is left to fusermount.
    if (umount2(mountpoint, MNT_DETACH) == 0) _exit(0);
    char* const args[] = {const_cast<char*>("fusermount"), const_cast<char*>("-u"), const_cast<char*>("-z"),
                          const_cast<char*>(mountpoint), nullptr};
    execv(fusermount, args);
    _exit(1);
}

}  // namespace

void start_mount_release(const std::string& mountpoint) {
    if (done_pipe >= 0 || mountpoint.empty()) return;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        std::perror("krxfs: mount release");
        return;
    }
    const std::string fusermount = find_fusermount();
    const std::string message = "krxfs: the file system ended without unmounting; " + mountpoint + " is released\n";
    const pid_t child = fork();
    if (child == 0) watch(ends[0], mountpoint.c_str(), fusermount.c_str(), message.c_str(), message.size());
    close(ends[0]);
    if (child < 0) {
        std::perror("krxfs: mount release");
        close(ends[1]);
        return;
    }
    done_pipe = ends[1];
}

void finish_mount_release() {
    if (done_pipe < 0) return;
    const char byte = 1;
    // The byte has to go before the close, because a close alone reads as a crash.
    ssize_t written = write(done_pipe, &byte, 1);
    (void)written;
    close(done_pipe);
    done_pipe = -1;
}
