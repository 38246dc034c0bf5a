#include "fs/recording_rename.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "container/chunk_list.h"
#include "container/frame_index.h"
#include "vpath/beneath.h"
#include "vpath/paths.h"

namespace {

struct file_move {
    std::string from, to;
};

bool exists(const std::string& path) {
    struct stat st;
    return beneath_lstat(path, &st) == 0;
}

// The files that make up the recording, each with its name under `to`.
// Names that stay the same need no move.
std::vector<file_move> recording_moves(const std::string& from, const std::string& to) {
    std::vector<file_move> moves{{from, to}};
    for (int n = 0; n < KRX_MAX_CHUNKS - 1; n++) {
        std::string chunk = chunk_file_name(from, n);
        if (!exists(chunk)) continue;  // a lost chunk file leaves a gap; those after it still belong
        moves.push_back({chunk, chunk_file_name(to, n)});
    }
    const std::string index = index_file_name(from), companion = companion_directory(from);
    if (exists(index)) moves.push_back({index, index_file_name(to)});
    if (exists(companion)) moves.push_back({companion, companion_directory(to)});
    std::vector<file_move> needed;
    for (file_move& m : moves)
        if (m.from != m.to) needed.push_back(std::move(m));
    return needed;
}

// rename that never replaces what is there; where the file system cannot
// promise that, the names were checked just before.
int move_one(const file_move& m) {
    const int error = beneath_rename(m.from, m.to, RENAME_NOREPLACE);
    if (error != -EINVAL && error != -ENOSYS) return error;
    return beneath_rename(m.from, m.to);
}

}  // namespace

int rename_recording(const std::string& from, const std::string& to) {
    const std::vector<file_move> moves = recording_moves(from, to);
    for (const file_move& m : moves)
        if (exists(m.to)) return -EEXIST;
    for (size_t done = 0; done < moves.size(); done++) {
        const int error = move_one(moves[done]);
        if (error == 0) continue;
        std::fprintf(stderr, "rename_recording: rename('%s', '%s') error: %s\n", moves[done].from.c_str(),
                     moves[done].to.c_str(), std::strerror(-error));
        while (done-- > 0)
            if (int back = beneath_rename(moves[done].to, moves[done].from))
                std::fprintf(stderr, "rename_recording: cannot move '%s' back to '%s': %s\n",
                             moves[done].to.c_str(), moves[done].from.c_str(), std::strerror(-back));
        return error;
    }
    return 0;
}
