// The bytes a compressed picture's record uses and the room it has, as the library reports
// them: up to the next record's start for a stand-alone record, up to the nearest larger
// offset of its container's table for a container item.
#include "ar2bmp/ar2bmp.h"
#include "tests/fixture.h"

#include <gtest/gtest.h>

namespace {

struct room_seen {
    ar2bmp::picture_kind kind;
    std::size_t offset, used, room;
    bool operator==(const room_seen &) const = default;
};

std::ostream &operator<<(std::ostream &out, const room_seen &r) {
    return out << ar2bmp::kind_name(r.kind) << " at " << r.offset << " uses " << r.used << " room "
               << r.room;
}

struct collect final : ar2bmp::picture_sink {
    std::vector<room_seen> seen;
    bool deliver(const ar2bmp::picture &p) override {
        seen.push_back({p.kind, p.offset, p.used, p.room});
        return true;
    }
};

std::vector<room_seen> rooms_of(const bytes &archive) {
    ar2bmp::extractor ex;
    collect sink;
    EXPECT_EQ(ex.extract(archive, sink), ar2bmp::status::ok);
    return sink.seen;
}

// A palette picture with stored blocks: its record is exactly the bytes it uses.
bytes small_picture(unsigned w, unsigned h, std::uint32_t seed) {
    colours15 palette = test_colours(256, seed);
    palette[0] = 0x7FFF;
    bytes indices = test_bytes(2 * std::size_t{w} * h, seed, 200);
    indices[0] = 0x11;
    return picture_of(4, palette, indices, w, h, true, true);
}

// A container whose table is given as it stands: offsets from its start, the last one its
// length; the items' bytes are placed at those offsets, zeros elsewhere up to the length.
bytes container_with_table(const std::vector<std::uint32_t> &table,
                           const std::vector<std::pair<std::uint32_t, bytes>> &items) {
    bytes out = {0x61, 0x72, 0x30, 0x00};
    append_u16(out, static_cast<unsigned>(table.size() - 1));
    append_u16(out, 0);
    for (std::uint32_t offset : table) {
        append_u24(out, offset);
        out.push_back(0xCC);
    }
    for (const auto &[offset, item] : items) {
        if (out.size() < offset + item.size())
            out.resize(offset + item.size());
        std::copy(item.begin(), item.end(), out.begin() + offset);
    }
    if (out.size() < table.back())
        out.resize(table.back());
    return out;
}

using kind = ar2bmp::picture_kind;

TEST(RecordRoom, StandAloneRecordsReachTheNextRecordOrTheEnd) {
    bytes a = small_picture(4, 3, 1), b = small_picture(700, 2, 2);
    ASSERT_GT(b.size(), 2048u);
    bytes archive = archive_of({a, b, sixteen_bit_record(1, 1, {7})});
    bytes last = archive_of({a});
    append(last, b); // the archive ends with the record itself, not on a sector
    EXPECT_EQ(rooms_of(archive), (std::vector<room_seen>{{kind::compressed, 0, a.size(), 2048},
                                                         {kind::compressed, 2048, b.size(), 4096},
                                                         {kind::sixteen_bit, 6144, 0, 0}}));
    EXPECT_EQ(rooms_of(last),
              (std::vector<room_seen>{{kind::compressed, 0, a.size(), 2048},
                                      {kind::compressed, 2048, b.size(), b.size()}}));
    // A record cut short by the end of the file has less room than it uses: its header and
    // palette block (8 + 524 bytes), and a pixel block whose header reads as zeros past the
    // end (a stored block of length 0).
    bytes cut(b.begin(), b.begin() + 100);
    EXPECT_EQ(rooms_of(cut), (std::vector<room_seen>{{kind::compressed, 0, 8 + 524, 100}}));
}

TEST(RecordRoom, ContainerItemsReachTheNearestLargerTableOffset) {
    bytes p = small_picture(2, 2, 3), q = small_picture(3, 1, 4);
    // p starts right after a table of five entries.
    std::uint32_t at_p = 28, at_q = 1200, at_note = 1000, end = 1600;
    struct row {
        const char *name;
        std::vector<std::uint32_t> table; // item offsets, then the length
        std::vector<room_seen> expected;
    };
    const row rows[] = {
        {"ascending, a note between",
         {at_p, at_note, at_q, end},
         {{kind::container_item, at_p, p.size(), at_note - at_p},
          {kind::container_item, at_q, q.size(), end - at_q}}},
        {"descending",
         {at_q, at_note, at_p, end},
         {{kind::container_item, at_q, q.size(), end - at_q},
          {kind::container_item, at_p, p.size(), at_note - at_p}}},
        {"one item under two numbers",
         {at_p, at_p, at_q, end},
         {{kind::container_item, at_p, p.size(), at_q - at_p},
          {kind::container_item, at_p, p.size(), at_q - at_p},
          {kind::container_item, at_q, q.size(), end - at_q}}},
        {"an item past the container's end has only its own bytes",
         {at_q, at_p, at_p + 8},
         {{kind::container_item, at_q, q.size(), q.size()},
          {kind::container_item, at_p, p.size(), 8}}},
        {"out of order in one place only, one item under two numbers",
         {at_note, at_p, at_q, at_p, end},
         {{kind::container_item, at_p, p.size(), at_note - at_p},
          {kind::container_item, at_q, q.size(), end - at_q},
          {kind::container_item, at_p, p.size(), at_note - at_p}}},
        {"the length entry starts no item, even where a picture lies",
         {at_p, at_q},
         {{kind::container_item, at_p, p.size(), at_q - at_p}}},
    };
    for (const row &r : rows) {
        bytes container =
            container_with_table(r.table, {{at_p, p}, {at_note, {0x4E, 0x4F}}, {at_q, q}});
        EXPECT_EQ(rooms_of(archive_of({container})), r.expected) << r.name;
    }
}

TEST(RecordRoom, LargeTablesOutOfOrderAreSearchedWithinABudget) {
    // 8192 pictures of two empty stored blocks (8 + 12 + 12 bytes each) in slots of 48 bytes.
    // Listed last first, every item's search reads the whole table, and once 2^24 entries
    // have been read the remaining items have only their own bytes. Listed in order (each
    // slot under two numbers: offsets that never decrease), the search goes on where the
    // previous one ended, and every item has its slot.
    const std::uint32_t count = 8192, item_size = 32, slot = 48, first = 8 + 4 * (count + 1);
    bytes item = compressed_picture(4, stored_block({}), stored_block({}));
    ASSERT_EQ(item.size(), item_size);
    const std::size_t searched = (std::size_t{1} << 24) / count;
    for (bool in_order : {false, true}) {
        SCOPED_TRACE(in_order ? "in order" : "last first");
        std::vector<std::uint32_t> table;
        std::vector<std::pair<std::uint32_t, bytes>> items;
        for (std::uint32_t i = 0; i < count; ++i) {
            table.push_back(first + slot * (in_order ? i / 2 : count - 1 - i));
            items.push_back({table.back(), item});
        }
        table.push_back(first + slot * (in_order ? count / 2 : count));
        std::vector<room_seen> seen = rooms_of(archive_of({container_with_table(table, items)}));
        ASSERT_EQ(seen.size(), count);
        EXPECT_EQ(seen.front().room, slot);
        EXPECT_EQ(seen[searched - 1].room, slot);
        EXPECT_EQ(seen[searched].room, in_order ? slot : item_size);
        EXPECT_EQ(seen.back().room, in_order ? slot : item_size);
    }
}

} // namespace
