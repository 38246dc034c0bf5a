// The panel's frame viewer: a recording's frames developed in colour, their
// raw histograms and the recording's facts, at
//   /view/<recording>/<frame>.jpg   ?ev=-6..6 &size=half|full &zebra=1 &without=<setting>
//   /view/<recording>/<frame>.json  ?without=<setting>   histogram, levels, time code
//   /view/<recording>/info.json                          camera, lens, exposure, sizes, sound, files
// where <recording> is the recording's path below the source directory, as
// the panel's links have it. A frame is taken from the frame cache like a
// read of its DNG, so a frame viewed is a frame rendered once; `without`
// renders it once more with that correction off, outside the cache.
#pragma once

#include <optional>
#include <string>

struct viewer_answer {
    int status = 200;
    std::string content_type;
    std::string body;
};

// Nothing when the path is no viewer address.
std::optional<viewer_answer> answer_viewer_request(const std::string& source_dir, const std::string& uri,
                                                   const char* query, size_t query_len);
