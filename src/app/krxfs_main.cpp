// The program's entry: options into krxfs_config, the source directory
// check, the mount, and the release of the process-wide lists.
#include "app/krxfs_main.h"

#include <fuse.h>
#include <fuse_lowlevel.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/env_expand.h"
#include "app/mount_release.h"
#include "app/options.h"
#include "container/recording.h"
#include "corrections/focus_pixels.h"
#include "corrections/raw_tables.h"
#include "dualiso/frame/frame_buffers.h"
#include "fs/fs_operations.h"
#include "fs/kernel_entries.h"
#include "render/frame_cache.h"
#include "render/read_ahead.h"
#include "settings/build_info.h"
#include "settings/krxfs_config.h"
#include "vpath/paths.h"
#include "webgui/listen_check.h"
#include "webgui/panel.h"

namespace {

// What the start-up learnt for the line it prints once mounted.
struct start_facts {
    std::string mountpoint;
    bool foreground = false;
    bool panel_wanted = true;
};
start_facts start;

// 0 for a directory, else the errno of the failed look or ENOTDIR.
int directory_check(const char* path) {
    struct stat st;
    if (!path) return ENOENT;
    if (stat(path, &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// Settles krx_path: as typed, or else its %NAME% expansion, made absolute
// because the daemonized process runs in "/". False, with a message naming
// the path, when neither is a directory the mounting user can list (one it
// cannot list would mount as an empty tree).
bool settle_source_directory() {
    opt_string expanded = expand_environment_strings(krxfs_config.krx_path);
    const int typed = directory_check(krxfs_config.krx_path);
    if (typed != 0) {
        const int other = expanded ? directory_check(expanded->c_str()) : ENOENT;
        if (other != 0) {
            if (typed == EACCES || other == EACCES)
                std::fprintf(stderr, "krxfs: krx path cannot be read: %s: %s\n", krxfs_config.krx_path,
                             std::strerror(EACCES));
            else
                std::fprintf(stderr, "krxfs: krx path is not a directory: %s\n", krxfs_config.krx_path);
            return false;
        }
        std::free(krxfs_config.krx_path);
        krxfs_config.krx_path = strdup(expanded->c_str());
    }
    if (char* absolute = realpath(krxfs_config.krx_path, nullptr)) {
        std::free(krxfs_config.krx_path);
        krxfs_config.krx_path = absolute;
    }
    if (access(krxfs_config.krx_path, R_OK | X_OK) != 0) {
        std::fprintf(stderr, "krxfs: krx path cannot be read: %s: %s\n", krxfs_config.krx_path, std::strerror(errno));
        return false;
    }
    return true;
}

// Said here, before the FUSE library says it its own way.
bool mount_point_exists(const std::string& path) {
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) == 0) return true;
    std::fprintf(stderr, "krxfs: mount point cannot be used: %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
}

// Index files kept away from the source go to a directory that must be
// there and writable; made absolute because the daemonized process runs in "/".
bool settle_index_directory() {
    char* dir = krxfs_config.index_dir;
    if (!dir || !*dir) return true;
    char* absolute = realpath(dir, nullptr);
    struct stat st;
    if (!absolute || stat(absolute, &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "krxfs: index dir is not a directory: %s\n", dir);
        std::free(absolute);
        return false;
    }
    if (access(absolute, W_OK | X_OK) != 0) {
        std::fprintf(stderr, "krxfs: index dir cannot be written: %s: %s\n", absolute, std::strerror(errno));
        std::free(absolute);
        return false;
    }
    std::free(dir);
    krxfs_config.index_dir = absolute;
    return true;
}

// The mount point and the foreground flag as the FUSE library will read
// them; false when it refuses the arguments (it has said why).
bool learn_mount_target(const struct fuse_args& args) {
    for (int i = 1; i < args.argc; i++)
        if (!std::strcmp(args.argv[i], "-V") || !std::strncmp(args.argv[i], "-h", 2))
            return true;  // the library answers these itself, once
    struct fuse_args copy = FUSE_ARGS_INIT(0, nullptr);
    for (int i = 0; i < args.argc; i++) fuse_opt_add_arg(&copy, args.argv[i]);
    char* mountpoint = nullptr;
    int multithreaded = 0, foreground = 0;
    const bool parsed = fuse_parse_cmdline(&copy, &mountpoint, &multithreaded, &foreground) == 0;
    fuse_opt_free_args(&copy);
    if (mountpoint) start.mountpoint = mountpoint;
    std::free(mountpoint);
    if (char* absolute = start.mountpoint.empty() ? nullptr : realpath(start.mountpoint.c_str(), nullptr)) {
        start.mountpoint = absolute;  // the daemonized process runs in "/"
        std::free(absolute);
    }
    start.foreground = foreground != 0;
    return parsed;
}

// A panel that cannot listen is said while standard error still reaches
// the user (a daemon loses it); the mount goes on without the panel.
void check_panel_address() {
    std::string reason;
    if (panel_can_listen(krxfs_config.port, &reason)) return;
    char address[256];
    std::fprintf(stderr, "krxfs: the panel cannot listen on %s: %s; mounting without it\n",
                 panel_listening_address(krxfs_config.port, address, sizeof address), reason.c_str());
    start.panel_wanted = false;
}

// "krxfs: SOURCE on MOUNTPOINT, panel on http://127.0.0.1:8000/"
void report_mount() {
    char address[256];
    std::string where = panel_listening_address(krxfs_config.port, address, sizeof address);
    const int port = panel_port();
    if (port > 0) {
        where = where.substr(0, where.rfind(':') + 1) + std::to_string(port);
        std::printf("krxfs: %s on %s, panel on http://%s/\n", krxfs_config.krx_path, start.mountpoint.c_str(),
                    where.c_str());
    } else {
        if (start.panel_wanted)
            std::fprintf(stderr, "krxfs: the panel could not start listening on %s; mounting without it\n",
                         where.c_str());
        std::printf("krxfs: %s on %s, without the panel\n", krxfs_config.krx_path, start.mountpoint.c_str());
    }
    std::fflush(stdout);
}

// Focus-pixel maps and the panel's text resources are looked up in the
// directory the program was started in, which the daemonized process no
// longer has as its current directory.
void remember_start_directory() {
    char directory[PATH_MAX];
    if (!getcwd(directory, sizeof directory)) return;
    set_focus_pixel_map_directory(directory);
    panel_set_resource_dirs(directory);
}

// Real files keep their descriptor from open to release, so the process may
// hold one per file its clients have open.
void raise_open_file_limit() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// The FUSE library's own options, as its programs show them: each part of
// the library lists its own when handed "-ho". The library writes them to
// standard error; here they follow the rest of the help on standard output.
void print_fuse_options(const char* program) {
    std::fflush(stdout);
    const int saved_stderr = dup(STDERR_FILENO);
    const int saved_stdin = dup(STDIN_FILENO);  // the channel made for the help stands on descriptor 0
    dup2(STDOUT_FILENO, STDERR_FILENO);
    struct fuse_args args = FUSE_ARGS_INIT(0, nullptr);
    fuse_opt_add_arg(&args, program);
    fuse_opt_add_arg(&args, "-ho");
    char* mountpoint = nullptr;
    fuse_parse_cmdline(&args, &mountpoint, nullptr, nullptr);
    std::free(mountpoint);
    if (struct fuse_chan* channel = fuse_mount(nullptr, &args)) {
        struct fuse_operations no_operations {};
        if (struct fuse* none = fuse_new(channel, &args, &no_operations, sizeof no_operations, nullptr))
            fuse_destroy(none);
        fuse_chan_destroy(channel);
    }
    fuse_opt_free_args(&args);
    std::fflush(stderr);
    if (saved_stdin >= 0) {
        dup2(saved_stdin, STDIN_FILENO);
        close(saved_stdin);
    }
    if (saved_stderr >= 0) {
        dup2(saved_stderr, STDERR_FILENO);
        close(saved_stderr);
    }
}

// Whether an argument for the library (an -o list or its own word) names the option.
bool names_fuse_option(const struct fuse_args& args, const char* option) {
    for (int i = 1; i < args.argc; i++)
        if (std::strstr(args.argv[i], option)) return true;
    return false;
}

// /proc/mounts, df and findmnt name the source directory and the type
// "fuse.krxfs", as they do for other file systems, unless the caller (for
// example mount.fuse) already chose.
void name_the_mount(struct fuse_args& args) {
    if (!names_fuse_option(args, "fsname=")) {
        std::string option = "-ofsname=";
        for (const char* c = krxfs_config.krx_path; *c; c++) {
            if (*c == ',' || *c == '\\') option += '\\';  // the library's escape inside -o lists
            option += *c;
        }
        fuse_opt_add_arg(&args, option.c_str());
    }
    if (!names_fuse_option(args, "subtype=")) fuse_opt_add_arg(&args, "-osubtype=krxfs");
}

// With allow_other every user reaches the mount, and the process (often
// root) would open, write and change any real file below the source
// directory for them: the kernel is asked to check each user's rights
// against the modes and owners the mount shows.
void check_other_users(struct fuse_args& args) {
    if (names_fuse_option(args, "allow_other") && !names_fuse_option(args, "default_permissions"))
        fuse_opt_add_arg(&args, "-odefault_permissions");
}

int start_and_mount(struct fuse_args& args, const command_line& line) {
    if (line.help) {
        print_help();
        print_fuse_options(args.argv[0]);
        return 0;
    }
    if (krxfs_config.show_version) {
        std::printf("Version: %s\n", krxfs_version());
        std::printf("Date:    %s\n", krxfs_build_date());
        return 0;
    }
    if (!krxfs_config.krx_path && line.words == 0 && !line.fuse_version) {
        std::fprintf(stderr, "krxfs: no krx path specified\n");
        print_help();
        return 1;
    }
    // "krxfs SOURCE" or "krxfs --krx_dir=SOURCE" alone: one line, not the help.
    const bool source_only = krxfs_config.krx_path ? line.words == 0 : line.words == 1;
    if (source_only && !line.fuse_version) {
        std::fprintf(stderr, "krxfs: missing mount point (%s); see krxfs --help\n", krxfs_usage[0]);
        return 1;
    }
    if (!krxfs_config.krx_path) {
        std::fprintf(stderr, "krxfs: no krx path specified\n");
        return 1;
    }
    // Every frame is rendered on the request that reads it unless the user
    // asks for frames rendered ahead.
    if (krxfs_config.read_ahead < 0) krxfs_config.read_ahead = 0;
    get_raw2ev_double(0);
    get_raw2ev(0);
    get_ev2raw();
    if (!settle_source_directory() || !settle_index_directory()) return 1;
    if (!mount_point_exists(line.last_word)) return 1;
    if (!learn_mount_target(args)) return 1;
    check_panel_address();
    remember_start_directory();
    raise_open_file_limit();
    // Like the kernel's attribute cache: a recording's files are looked at
    // again at most once a second, so listing thousands of frames costs no
    // system call per frame.
    set_recording_recheck_interval(std::chrono::milliseconds(1000));
    if (start.panel_wanted) panel_warn_if_open(krxfs_config.port);  // before a daemon loses its standard error
    umask(0);  // created files get exactly the mode the caller asks for
    krxfs_operations.init = krxfs_init;  // the daemonized process starts the panel here
    krxfs_operations.destroy = krxfs_destroy;
    name_the_mount(args);
    check_other_users(args);
    return fuse_main_real(args.argc, args.argv, &krxfs_operations, sizeof krxfs_operations, nullptr);
}

void release_process_state() {
    panel_stop = 1;
    panel_join();  // nothing below may go while the panel still uses it
    read_ahead_stop();  // nor while a frame is rendered ahead
    release_idle_frame_buffers();
    panel_release_resources();
    release_image_buffers();
    release_name_map();
    release_focus_pixel_maps();
    release_recordings();  // the audio maps, stripe gains and kept-pages versions go with them
}

}  // namespace

void* krxfs_init(struct fuse_conn_info*) {
    panel_stop = 0;
    if (start.panel_wanted) panel_start(&krxfs_config);  // without a panel the file system still runs
    read_ahead_start(unsigned(krxfs_config.read_ahead));
    start_mount_release(start.mountpoint);
    if (start.foreground) report_mount();
    if (const struct fuse_context* context = fuse_get_context()) kernel_entries_start(context->fuse, start.mountpoint);
    return nullptr;
}

void krxfs_destroy(void*) { kernel_entries_stop(); }

int krxfs_main(int argc, char** argv) {
    krxfs_config.krx_path = nullptr;
    krxfs_config.chroma_smooth = 0;
    krxfs_config.read_ahead = -1;  // unless the command line says
    struct fuse_args args = FUSE_ARGS_INIT(argc, argv);
    command_line line;
    if (krxfs_parse_options(&args, &line) == -1) return 1;
    int status = start_and_mount(args, line);
    finish_mount_release();  // the library has unmounted
    std::fflush(stdout);
    fuse_opt_free_args(&args);
    release_process_state();
    return status;
}
