// The recorder's debug log: the texts of all DEBG blocks in index order.
// Each text is appended where the text so far ends, at its first NUL, so a
// block whose text carries a NUL in the middle cuts what follows it.
#include "container/debug_log.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "container/block_reader.h"
#include "container/recording.h"

namespace {

// Appends the text of the DEBG block at `offset` at the first NUL of
// `text` (kept NUL-terminated). Returns false when the block is no DEBG
// block. A text that cannot be read adds nothing.
bool append_block_text(const krx_file& file, uint64_t offset, std::vector<char>* text, bool* have_text) {
    block_start b;
    if (!read_block_start(file, offset, &b) || b.header.block_type != KRX_TYPE_DEBG) return false;
    const krx_block_header& h = b.header;
    debg_block d = {};
    if (!copy_capped_block(file, offset, b, &d, sizeof d)) return false;
    size_t end = *have_text ? strlen(text->data()) : 0;
    // The text follows the 24-byte header, whatever the block size says.
    uint64_t text_position = offset + (h.block_size < sizeof d ? h.block_size : sizeof d);
    if (!file.holds(text_position, d.text_length)) {
        // Cannot be read in full: adds nothing. Only the allocation that
        // would have happened for a first block is kept.
        if (!*have_text) {
            text->assign(1, '\0');
            *have_text = true;
        }
        return true;
    }
    text->resize(end + size_t(d.text_length) + 1);
    *have_text = true;
    char* place = text->data() + end;
    if (!file.read_at(text_position, place, d.text_length)) {
        if (errno != 0) fprintf(stderr, "krx_read_debug_log: fread error: %s\n", strerror(errno));
        place[0] = '\0';
        return true;
    }
    size_t got = d.text_length;
    if (got == 0 || place[got - 1] != '\0') place[got] = '\0';
    return true;
}

}  // namespace

std::optional<std::string> read_debug_log(const recording& r) {
    if (r.chunks.count() == 0 || r.index.block.empty()) return std::nullopt;
    std::vector<char> text;
    bool have_text = false;
    for (uint32_t i = 0; i < r.index.entry_count(); i++) {
        const xref_entry& e = r.index.entry(i);
        if (e.kind != KRX_KIND_OTHER) continue;
        if (const krx_file* file = r.file(e.chunk_number)) append_block_text(*file, e.block_offset, &text, &have_text);
    }
    if (!have_text) return std::nullopt;
    return std::string(text.data());
}

std::optional<std::string> krx_read_debug_log(const std::string& recording_path) {
    return open_recording(recording_path)->debug_log();
}
