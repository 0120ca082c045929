// The archive editor's inner parts: where each record and each picture's stored bytes lie.
#pragma once

#include "ar2bmp/ar2bmp.h"
#include "archive/block_code.h"
#include "archive/record_format.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ar2bmp::detail {

// One record of the walk: [start, next) where next is the walk's next record start (it may
// pass the archive's end).
struct record_span {
    std::size_t start = 0;
    std::uint64_t next = 0;
    picture_kind kind = picture_kind::raw_frame; // container_item marks a container
    int number = -1;                             // the picture of a record that is not a container
};

// One running number and where its stored bytes are.
struct stored_place {
    int number = 0;
    picture_kind kind = picture_kind::raw_frame;
    std::size_t offset = 0;    // record start, or the item's first byte
    std::size_t record = 0;    // index of its record (for an item: of its container)
    std::size_t entry = 0;     // an item's entry in its container's offset table
    std::size_t container = 0; // an item's container, by index in layout::containers
    std::uint64_t length = 0;  // a record's bytes as the walk reads them; 0 for an item
};

// A container's offset table as the walk reads it.
struct container_span {
    std::size_t record = 0;         // index of its record
    std::size_t start = 0;          // first byte
    std::size_t table_end = 0;      // first byte after the offset table (8 + 4 * (N + 1) on)
    std::size_t end = 0;            // start + the length in entry N
    std::vector<std::size_t> items; // absolute start of each entry 0..N-1
};

struct layout {
    std::vector<record_span> records;
    std::vector<stored_place> pictures; // by running number
    std::vector<container_span> containers;
};

// A compressed picture's two blocks, found by passing over their operations.
picture_blocks blocks_of(const archive_view &in, std::size_t start);

// The block at source as a decoder without bounds of its own reads it, found by passing over
// its operations without expanding them.
struct block_extent {
    std::size_t end = 0;        // where its data ends: the stored size, or the last operation's end
    std::uint64_t expanded = 0; // the bytes it expands to, its 12 header bytes included
    // Its data lies within in and ends where its header says: a stored size of at least 12,
    // a stream whose last operation ends at its length L.
    bool well_formed = false;
    std::size_t length() const { return round_up_4(end); } // as the block decoder reports it
};
block_extent scan_block(const archive_view &in, std::size_t source);

// The length the block decoder reports for the block at source.
std::size_t block_length(const archive_view &in, std::size_t source);

// Walks the records of in as the extractor does, filling out (its vectors are reused).
void walk_layout(const archive_view &in, layout &out);

} // namespace ar2bmp::detail
