// The encoder object and the byte sinks: where a picture's file bytes go.
#include "bitmap/stage.h"
#include "bitmap/widen.h"

#include <cstdlib>
#include <new>

namespace ar2bmp {

struct encoder::state {
    std::uint8_t *block = nullptr;      // the staging block, stage_size bytes
    detail::png_buffers *png = nullptr; // made at the first PNG
    bool fast_widen = detail::widen_fast_available();
};

encoder::encoder() : state_(new state) {
    state_->block = static_cast<std::uint8_t *>(std::malloc(detail::stage_size));
    if (state_->block == nullptr) {
        delete state_;
        throw std::bad_alloc();
    }
}

encoder::~encoder() {
    detail::free_png_buffers(state_->png);
    std::free(state_->block);
    delete state_;
}

// Pictures that come from an extractor always hold all their pixels; one built by a caller
// is checked, so that no encoder reads past its spans.
static bool complete(const picture &p) {
    if (p.refusal != nullptr)
        return false;
    if (p.bits != 24 && p.bits != 8 && p.bits != 4)
        return false;
    std::uint64_t needed = std::uint64_t{p.row_bytes()} * p.height;
    bool palette_ok = p.bits == 24 || p.palette.size() == (p.bits == 8 ? 256u : 16u);
    return p.pixels.size() >= needed && palette_ok && (p.bits != 4 || p.width % 2 == 0);
}

status encoder::write_bmp(const picture &p, byte_sink &out) {
    if (!complete(p))
        return status::refused;
    detail::stage st{state_->block, 0, &out, false};
    return detail::write_bmp(st, p, state_->fast_widen);
}

status encoder::write_png(const picture &p, byte_sink &out) {
    if (!complete(p))
        return status::refused;
    if (state_->png == nullptr && (state_->png = detail::make_png_buffers()) == nullptr)
        throw std::bad_alloc();
    detail::stage st{state_->block, 0, &out, false};
    return detail::write_png(st, *state_->png, p, state_->fast_widen);
}

bool memory_sink::write(const std::uint8_t *data, std::size_t size) {
    out_.insert(out_.end(), data, data + size);
    return true;
}

file_sink::~file_sink() {
    if (file_ != nullptr)
        std::fclose(file_);
}

bool file_sink::write(const std::uint8_t *data, std::size_t size) {
    // fwrite stops at the first error and says how far it got.
    if (!failed_ && std::fwrite(data, 1, size, file_) != size)
        failed_ = true;
    return !failed_;
}

// A write error stays in the stream's error indicator, so one look at the end sees them all;
// the flush and the close are checked too, since a full disk may show only there.
status file_sink::close() {
    bool written = !failed_ && std::fflush(file_) == 0 && !std::ferror(file_);
    written = std::fclose(file_) == 0 && written;
    file_ = nullptr;
    return written ? status::ok : status::write_failed;
}

} // namespace ar2bmp
