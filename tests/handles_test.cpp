// The library's handles can be moved: the object moved to works with the buffers it was handed.
#include "ar2bmp/edit.h"
#include "tests/fixture.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

// Moves an extractor, a file_writer, an archive_editor and a block_encoder out of the objects they
// were made in, then does real work with the destinations. The sink joins the first two: the moved
// extractor delivers a picture, and the sink writes it as a BMP into its own bytes through the
// moved writer.
struct first_bitmap final : ar2bmp::picture_sink {
    ar2bmp::file_writer &writer;
    bytes bitmap;
    explicit first_bitmap(ar2bmp::file_writer &w) : writer(w) {}
    bool deliver(const ar2bmp::picture &p) override {
        ar2bmp::memory_sink out(bitmap);
        writer.write_bmp(p, out);
        // Refusing more ends the walk after one picture, so extract returns stopped rather than
        // ok.
        return false;
    }
};

TEST(Handles, AMovedHandleWorksWhereItWentTo) {
    ar2bmp::extractor made_extractor;
    ar2bmp::extractor extractor(std::move(made_extractor));
    ar2bmp::file_writer made_writer, writer;
    // Moves by assignment onto a writer that already exists; the other handles are moved by
    // construction.
    writer = std::move(made_writer);
    first_bitmap sink(writer);
    EXPECT_EQ(extractor.extract(sample_archive(), sink), ar2bmp::status::stopped);
    EXPECT_EQ(sink.bitmap, sample_bitmaps()[0]);

    ar2bmp::archive_editor made_editor;
    ar2bmp::archive_editor editor = std::move(made_editor);
    std::vector<std::uint8_t> out;
    ar2bmp::put_report report;
    EXPECT_EQ(editor.put(sample_archive(), {}, out, report), ar2bmp::status::ok);
    EXPECT_EQ(out, sample_archive());

    ar2bmp::block_encoder made_encoder;
    ar2bmp::block_encoder encoder(std::move(made_encoder));
    const std::uint8_t header[20] = {};
    std::vector<std::uint8_t> block;
    EXPECT_EQ(encoder.encode(header, bytes(64, 7), 8, block), ar2bmp::status::ok);
    EXPECT_FALSE(block.empty());
}

} // namespace
