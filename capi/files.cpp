// The C interface's picture files: the program's own file writer writes a picture's BMP or PNG
// through the caller's write function, or into the caller's buffer.
#include "capi/handles.h"

#include <cstring>

namespace ar2bmp::capi {
namespace {

class function_sink final : public byte_sink {
  public:
    function_sink(ar2bmp_write_function write, void *user) : write_(write), user_(user) {}
    bool write(const std::uint8_t *data, std::size_t size) override {
        return write_(user_, data, size) != 0;
    }

  private:
    ar2bmp_write_function write_;
    void *user_;
};

// Fills a buffer as far as it goes and counts every byte, so that a file too large for it
// still tells its size.
class buffer_sink final : public byte_sink {
  public:
    buffer_sink(std::uint8_t *out, std::size_t size) : out_(out), size_(size) {}
    bool write(const std::uint8_t *data, std::size_t size) override {
        if (size > 0 && written_ <= size_ && size <= size_ - written_)
            std::memcpy(out_ + written_, data, size);
        written_ += size;
        return true;
    }
    std::size_t written() const { return written_; }
    bool fits() const { return written_ <= size_; }

  private:
    std::uint8_t *out_;
    std::size_t size_;
    std::size_t written_ = 0;
};

ar2bmp_status write_picture(ar2bmp_archive *a, int number, ar2bmp_format format, byte_sink &out) {
    if (format != AR2BMP_FORMAT_BMP && format != AR2BMP_FORMAT_PNG)
        return AR2BMP_INVALID_ARGUMENT;
    return guarded([&] {
        picture p;
        ar2bmp_status s = picture_of(a, number, p);
        if (s != AR2BMP_OK)
            return s;
        if (a->writer == nullptr)
            a->writer = std::make_unique<file_writer>();
        return c_status(format == AR2BMP_FORMAT_PNG ? a->writer->write_png(p, out)
                                                    : a->writer->write_bmp(p, out));
    });
}

} // namespace
} // namespace ar2bmp::capi

using namespace ar2bmp::capi;

extern "C" {

ar2bmp_status ar2bmp_write_file(ar2bmp_archive *archive, int number, ar2bmp_format format,
                                ar2bmp_write_function write, void *user) {
    if (archive == nullptr || write == nullptr)
        return AR2BMP_INVALID_ARGUMENT;
    function_sink out(write, user);
    return write_picture(archive, number, format, out);
}

ar2bmp_status ar2bmp_write_file_memory(ar2bmp_archive *archive, int number, ar2bmp_format format,
                                       void *out, size_t out_size, size_t *file_size) {
    if (file_size != nullptr)
        *file_size = 0;
    if (archive == nullptr || (out == nullptr && out_size > 0))
        return AR2BMP_INVALID_ARGUMENT;
    buffer_sink sink(static_cast<std::uint8_t *>(out), out_size);
    ar2bmp_status s = write_picture(archive, number, format, sink);
    if (s != AR2BMP_OK)
        return s;
    if (file_size != nullptr)
        *file_size = sink.written();
    return sink.fits() ? AR2BMP_OK : AR2BMP_BUFFER_TOO_SMALL;
}

} // extern "C"
