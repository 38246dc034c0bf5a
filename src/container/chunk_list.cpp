// Opening a recording as its list of files: the main file, then the
// numbered chunk files clip.K00 ... clip.K98 up to the last one present.
#include "container/chunk_list.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

std::string chunk_file_name(const std::string& recording_path, int number) {
    char digits[16];
    snprintf(digits, sizeof digits, "%02d", number);
    std::string name = recording_path.size() >= 2 ? recording_path.substr(0, recording_path.size() - 2)
                                                  : std::string();
    return name + digits;
}

std::unique_ptr<chunk_list> load_chunks(const std::string& recording_path) {
    krx_file main_file;
    int rc = open_source_file(recording_path, &main_file);
    if (rc != 0) {
        if (is_refusal(rc))
            fprintf(stderr, "load_chunks: '%s': %s\n", recording_path.c_str(), open_failure_text(rc));
        else
            fprintf(stderr, "load_chunks: fopen('%s') error: %s\n", recording_path.c_str(), strerror(-rc));
        return nullptr;
    }
    std::unique_ptr<chunk_list> list(new chunk_list);
    list->files.reserve(4);
    list->files.push_back(std::move(main_file));
    // Numbers 00..98 only: with the main file that makes at most 100 files,
    // so a clip.K99 is never part of a recording. A number that is missing
    // (a lost file) stays a closed place in the list, so the files after it
    // keep their positions and their frames stay readable; a run of
    // CHUNK_GAP_LIMIT missing numbers ends the list, so that opening a
    // recording does not look for all 99 names.
    size_t present = 1;
    for (int i = 0; i < KRX_MAX_CHUNKS - 1 && list->files.size() < present + CHUNK_GAP_LIMIT; i++) {
        const std::string name = chunk_file_name(recording_path, i);
        krx_file f;
        rc = open_source_file(name, &f);
        if (is_refusal(rc)) {
            fprintf(stderr, "load_chunks: '%s': %s; the recording ends before it\n", name.c_str(),
                    open_failure_text(rc));
            break;
        }
        list->files.push_back(std::move(f));
        if (rc == 0) present = list->files.size();
    }
    list->files.resize(present);
    return list;
}

void close_chunks(std::unique_ptr<chunk_list>& list) {
    if (!list || list->count() <= 0 || list->count() > KRX_MAX_CHUNKS) {
        fprintf(stderr, "close_chunks: faulty parameters\n");
        return;
    }
    list.reset();
}

const krx_file* chunk_file(const chunk_list& list, uint32_t chunk_number) {
    if (chunk_number >= uint32_t(list.count()) || !list.files[chunk_number].is_open()) return nullptr;
    return &list.files[chunk_number];
}
