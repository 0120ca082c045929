// The extractor: the buffers one walk needs, made once and reused, and the two ways in (an
// archive in memory, an open file read whole).
#include "archive/walk.h"

#include <cstdlib>
#include <memory>
#include <new>

namespace ar2bmp {

struct extractor::state {
    std::uint8_t *archive = nullptr; // archive_capacity bytes: a file read whole
    std::uint8_t *pixels = nullptr;  // pixel_capacity bytes
    std::uint8_t *decoded = nullptr; // decode_capacity bytes
    std::uint16_t palette[detail::palette_block_entries] = {}; // the picture being expanded

    state() = default;
    state(const state &) = delete;
    state &operator=(const state &) = delete;
    ~state() {
        std::free(decoded);
        std::free(pixels);
        std::free(archive);
    }
};

extractor::extractor() {
    auto made = std::make_unique<state>();
    // All three are requested before any is checked.
    made->archive = static_cast<std::uint8_t *>(std::malloc(archive_capacity));
    made->pixels = static_cast<std::uint8_t *>(std::malloc(pixel_capacity));
    made->decoded = static_cast<std::uint8_t *>(std::malloc(decode_capacity));
    if (made->archive == nullptr || made->pixels == nullptr || made->decoded == nullptr)
        throw std::bad_alloc();
    state_ = made.release();
}

extractor::~extractor() {
    delete state_;
}

status extractor::extract(std::span<const std::uint8_t> archive, picture_sink &sink) {
    if (archive.size() > archive_capacity)
        return status::too_large;
    detail::walk w{
        {{archive.data(), archive.size()}, state_->pixels, state_->decoded, state_->palette}, sink};
    detail::walk_records(w);
    return w.stopped ? status::stopped : status::ok;
}

status extractor::extract(std::FILE *file, picture_sink &sink) {
    if (file == nullptr || std::fseek(file, 0, SEEK_END) != 0)
        return status::read_failed;
    long length = std::ftell(file);
    if (length < 0 || std::fseek(file, 0, SEEK_SET) != 0)
        return status::read_failed;
    auto size = static_cast<unsigned long>(length);
    if (size > archive_capacity)
        return status::too_large;
    if (size > 0 && std::fread(state_->archive, 1, size, file) != size)
        return status::read_failed;
    return extract(std::span<const std::uint8_t>(state_->archive, size), sink);
}

} // namespace ar2bmp
