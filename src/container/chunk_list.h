// The open files of one recording: the main file and its numbered chunk
// files (clip.KRX, clip.K00, clip.K01, ...). Position k in the list is the
// chunk_number that index entries use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "container/krx_file.h"

constexpr int KRX_MAX_CHUNKS = 100;
// Missing chunk numbers in a row that end a recording's list of files.
constexpr size_t CHUNK_GAP_LIMIT = 8;

struct chunk_list {
    // Each with its size taken at open; a numbered file that is missing
    // between two present ones is a closed place.
    std::vector<krx_file> files;
    int count() const { return int(files.size()); }
};

// Opens the main file and the numbered chunk files up to the last one
// present before CHUNK_GAP_LIMIT missing numbers in a row (clip.K00
// missing, clip.K01 present: count 3). Prints
// the messages of the container and returns null when the main file does
// not open; a numbered file that is not a regular file ends the run with a
// message of its own.
std::unique_ptr<chunk_list> load_chunks(const std::string& recording_path);

// Closes the files of the list and releases it ("close_chunks: faulty
// parameters" for a null or empty list). Dropping the pointer does the same.
void close_chunks(std::unique_ptr<chunk_list>& list);

// Name of numbered chunk file `number` (0..98): the last two characters of
// the recording path replaced by "%02d".
std::string chunk_file_name(const std::string& recording_path, int number);

// The file at `chunk_number`, or null when the number lies outside the list
// or its file is missing (index entries are untrusted: an index may name a
// chunk that is gone).
const krx_file* chunk_file(const chunk_list& list, uint32_t chunk_number);
