// Opening a recording as its list of files: the main file, then the
// gap-free run of numbered chunk files clip.K00 ... clip.K98.
#include "container/chunk_list.h"

#include <cerrno>
#include <cstring>

chunk_list::~chunk_list() {
    for (int i = 0; i < KRX_MAX_CHUNKS; i++) {
        if (files[i]) fclose(files[i]);
        files[i] = nullptr;
    }
    count = 0;
}

std::string chunk_file_name(const std::string& recording_path, int number) {
    char digits[16];
    snprintf(digits, sizeof digits, "%02d", number);
    std::string name = recording_path.size() >= 2 ? recording_path.substr(0, recording_path.size() - 2)
                                                  : std::string();
    return name + digits;
}

std::unique_ptr<chunk_list> load_chunks(const std::string& recording_path) {
    FILE* main_file = fopen(recording_path.c_str(), "rb");
    if (!main_file) {
        fprintf(stderr, "load_chunks: fopen('%s') error: %s\n", recording_path.c_str(), strerror(errno));
        return nullptr;
    }
    std::unique_ptr<chunk_list> list(new chunk_list);
    list->files[0] = main_file;
    list->count = 1;
    // Numbers 00..98 only: with the main file that makes at most 100 files,
    // so a clip.K99 is never part of a recording.
    for (int i = 0; i < KRX_MAX_CHUNKS - 1; i++) {
        FILE* f = fopen(chunk_file_name(recording_path, i).c_str(), "rb");
        if (!f) break;
        list->files[list->count++] = f;
    }
    return list;
}

void close_chunks(std::unique_ptr<chunk_list>& list) {
    if (!list || list->count <= 0 || list->count > KRX_MAX_CHUNKS) {
        fprintf(stderr, "close_chunks: faulty parameters\n");
        return;
    }
    list.reset();
}

FILE* chunk_file(const chunk_list& list, uint32_t chunk_number) {
    if (list.count <= 0 || chunk_number >= uint32_t(list.count) || chunk_number >= uint32_t(KRX_MAX_CHUNKS))
        return nullptr;
    return list.files[chunk_number];
}
