// Prints each picture of an archive: its number, kind, size and depth, and writes the first
// picture that can be written as FIRST.BMP. Usage: list_pictures ARCHIVE
#include <ar2bmp/ar2bmp.h>

#include <cstdio>

namespace {

class printer final : public ar2bmp::picture_sink {
  public:
    explicit printer(ar2bmp::file_writer &writer) : writer_(writer) {}

    bool deliver(const ar2bmp::picture &p) override {
        std::printf("%3d  %-10s %5u x %-5u %2d bits  offset %zu%s%s\n", p.number,
                    ar2bmp::kind_name(p.kind), p.width, p.height, p.bits, p.offset,
                    p.refusal != nullptr ? "  refused: " : "",
                    p.refusal != nullptr ? ar2bmp::message(ar2bmp::status::refused, p) : "");
        if (p.refusal == nullptr && !saved_) {
            // The picture's spans live only until deliver returns: encode it now.
            std::FILE *f = std::fopen("FIRST.BMP", "wb");
            if (f != nullptr) {
                ar2bmp::file_sink out(f);
                saved_ = writer_.write_bmp(p, out) == ar2bmp::status::ok &&
                         out.close() == ar2bmp::status::ok;
            }
        }
        return true;
    }

  private:
    ar2bmp::file_writer &writer_;
    bool saved_ = false;
};

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: list_pictures ARCHIVE\n");
        return 2;
    }
    std::FILE *file = std::fopen(argv[1], "rb");
    if (file == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    ar2bmp::extractor extractor;
    ar2bmp::file_writer writer;
    printer sink(writer);
    ar2bmp::status s = extractor.extract(file, sink);
    std::fclose(file);
    if (s != ar2bmp::status::ok) {
        std::fprintf(stderr, "%s: %s\n", argv[1], ar2bmp::status_text(s));
        return 1;
    }
    return 0;
}
