/*
 * Visits index entries in order and copies blocks of four types from their chunk files into the
 * caller's records, stopping early once all four bits are set.
 */
#include "container/header_records.h"

#include "container/block_reader.h"

int find_header_records(const chunk_list& chunks, const frame_index& index, krxi_block* krxi, wavi_block* wavi,
                        rtci_block* rtci, idnt_block* idnt) {
    constexpr int all = FOUND_KRXI | FOUND_WAVI | FOUND_RTCI | FOUND_IDNT;
    int found = 0;
    // With KRXI, WAVI and IDNT read, found is 1 + 2 + 8 = 11, not 15, so the walk continues for
    // RTCI.
    for (uint32_t i = 0; i < index.entry_count() && found != all; i++) {
        const xref_entry& e = index.entry(i);
        const krx_file* file = chunk_file(chunks, e.chunk_number);
        block_start b;
        // One unreadable entry doesn't end the walk; later ones can still supply records.
        if (!file || !read_block_start(*file, e.block_offset, &b)) continue;
        const uint64_t at = e.block_offset;
        const uint32_t type = b.header.block_type;
        // A failed copy leaves the bit clear, so the search for that type goes on.
        if (type == KRX_TYPE_KRXI && copy_capped_block(*file, at, b, krxi, sizeof *krxi))
            found |= FOUND_KRXI;
        else if (type == KRX_TYPE_WAVI && copy_capped_block(*file, at, b, wavi, sizeof *wavi))
            found |= FOUND_WAVI;
        else if (type == KRX_TYPE_RTCI && copy_capped_block(*file, at, b, rtci, sizeof *rtci))
            found |= FOUND_RTCI;
        else if (type == KRX_TYPE_IDNT && copy_capped_block(*file, at, b, idnt, sizeof *idnt))
            found |= FOUND_IDNT;
    }
    return found;
}
