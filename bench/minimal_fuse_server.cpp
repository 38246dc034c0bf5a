// The baseline of the listing benchmark: a FUSE file system with default
// options that serves one directory of N empty-content files of one size,
// from memory, doing no work beyond answering.
//
//   bench_minimal_fuse_server --count=10000 --size=69632 --stem=clip -f MOUNTPOINT
//
// The names are "<stem>_%06u.dng" under "/<stem>", as a recording directory shows them.
// With --content=FILE the file is loaded into memory at start and every name
// serves its bytes (the size becomes the file's size): the baseline of the
// mount read benchmark.
#include <fuse.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

struct server_options {
    unsigned count = 10000;
    unsigned long size = 69632;
    char* stem = nullptr;
    char* content = nullptr;
};

server_options options;
std::string directory;  // "/<stem>"
std::unordered_set<std::string> names;
std::vector<char> content;  // --content: the bytes every name serves

const struct fuse_opt option_table[] = {
    {"--count=%u", offsetof(server_options, count), 0},
    {"--size=%lu", offsetof(server_options, size), 0},
    {"--stem=%s", offsetof(server_options, stem), 0},
    {"--content=%s", offsetof(server_options, content), 0},
    FUSE_OPT_END,
};

int server_getattr(const char* path, struct stat* st) {
    std::memset(st, 0, sizeof *st);
    if (!std::strcmp(path, "/") || directory == path) {
        st->st_mode = S_IFDIR | 0777;
        st->st_nlink = 3;
        return 0;
    }
    size_t prefix = directory.size();
    if (directory.compare(0, prefix, path, prefix) == 0 && path[prefix] == '/' && names.count(path + prefix + 1)) {
        st->st_mode = S_IFREG | 0666;
        st->st_nlink = 1;
        st->st_size = off_t(options.size);
        return 0;
    }
    return -ENOENT;
}

int server_readdir(const char* path, void* buffer, fuse_fill_dir_t filler, off_t, struct fuse_file_info*) {
    filler(buffer, ".", nullptr, 0);
    filler(buffer, "..", nullptr, 0);
    if (!std::strcmp(path, "/")) {
        filler(buffer, directory.c_str() + 1, nullptr, 0);
        return 0;
    }
    if (directory != path) return -ENOENT;
    char name[512];
    for (unsigned i = 0; i < options.count; i++) {
        std::snprintf(name, sizeof name, "%s_%06u.dng", options.stem, i);
        filler(buffer, name, nullptr, 0);
    }
    return 0;
}

int server_read(const char*, char* buffer, size_t size, off_t offset, struct fuse_file_info*) {
    if (offset < 0 || size_t(offset) >= content.size()) return 0;
    size_t count = std::min(size, content.size() - size_t(offset));
    std::memcpy(buffer, content.data() + offset, count);
    return int(count);
}

bool load_content(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        std::fprintf(stderr, "minimal_fuse_server: fopen('%s') error: %s\n", path, std::strerror(errno));
        return false;
    }
    char piece[1 << 16];
    size_t n;
    while ((n = std::fread(piece, 1, sizeof piece, f)) > 0) content.insert(content.end(), piece, piece + n);
    std::fclose(f);
    options.size = content.size();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    struct fuse_args args = FUSE_ARGS_INIT(argc, argv);
    if (fuse_opt_parse(&args, &options, option_table, nullptr) == -1) return 1;
    if (!options.stem) options.stem = strdup("clip");
    directory = std::string("/") + options.stem;
    if (options.content && !load_content(options.content)) return 1;
    char name[512];
    for (unsigned i = 0; i < options.count; i++) {
        std::snprintf(name, sizeof name, "%s_%06u.dng", options.stem, i);
        names.insert(name);
    }
    struct fuse_operations ops {};
    ops.getattr = server_getattr;
    ops.readdir = server_readdir;
    if (options.content) ops.read = server_read;
    int status = fuse_main(args.argc, args.argv, &ops, nullptr);
    fuse_opt_free_args(&args);
    return status;
}
