// libFuzzer target: one input is one archive, walked and decoded by the real extractor, every
// picture encoded by the real encoder as a bitmap and as a PNG into memory. The sink checks
// each bitmap's headers against its bytes, and its size against bmp_size. The first byte
// chooses whether the archive goes in from memory or through a memory stream, as a file.
// A picture budget keeps each input quick; the tool itself has no such limit.
#include "ar2bmp/ar2bmp.h"
#include "tests/fixture.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int picture_budget = 40;

class checking_sink final : public ar2bmp::picture_sink {
  public:
    explicit checking_sink(ar2bmp::encoder &encoder) : encoder_(encoder) {}

    bool deliver(const ar2bmp::picture &p) override {
        if (++pictures_ > picture_budget)
            return false;
        out_.clear();
        ar2bmp::memory_sink sink(out_);
        ar2bmp::status s = encoder_.write_bmp(p, sink);
        if (p.refusal != nullptr) {
            if (s != ar2bmp::status::refused || !out_.empty())
                std::abort();
            return true;
        }
        // The headers must describe exactly the bytes written.
        if (s != ar2bmp::status::ok || out_.size() != ar2bmp::bmp_size(p) ||
            !bitmap_problem(out_).empty())
            std::abort();
        if (p.width * p.height <= 64 * 64) {
            out_.clear();
            ar2bmp::status png = encoder_.write_png(p, sink);
            bool empty = p.width == 0 || p.height == 0;
            if (png != (empty ? ar2bmp::status::empty_picture : ar2bmp::status::ok))
                std::abort();
        }
        return true;
    }

  private:
    ar2bmp::encoder &encoder_;
    int pictures_ = 0;
    bytes out_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static ar2bmp::extractor extractor;
    static ar2bmp::encoder encoder;
    if (size == 0)
        return 0;
    checking_sink sink(encoder);
    std::span<const std::uint8_t> archive(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        extractor.extract(archive, sink);
        return 0;
    }
    std::FILE *file = fmemopen(const_cast<std::uint8_t *>(data + 1), size - 1, "rb");
    if (file == nullptr)
        return 0; // an empty archive cannot be a memory stream
    extractor.extract(file, sink);
    std::fclose(file);
    return 0;
}
