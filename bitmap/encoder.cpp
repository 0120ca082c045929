// The picture-file writer: the staging block and the PNG buffers, made once and reused.
#include "bitmap/writers.h"

#include <cstdlib>
#include <new>

namespace ar2bmp {

struct file_writer::state {
    std::uint8_t *block = nullptr;      // the staging block, stage_size bytes
    detail::png_buffers *png = nullptr; // made at the first PNG
    bool fast_widen = detail::widen_fast_available();

    state() = default;
    state(const state &) = delete;
    state &operator=(const state &) = delete;
    ~state() {
        detail::free_png_buffers(png);
        std::free(block);
    }
};

file_writer::file_writer() : state_(new state) {
    state_->block = static_cast<std::uint8_t *>(std::malloc(detail::stage_size));
    if (state_->block == nullptr) {
        delete state_;
        throw std::bad_alloc();
    }
}

file_writer::~file_writer() {
    delete state_; // null once moved from
}

status file_writer::write_bmp(const picture &p, byte_sink &out) {
    if (status s = check_picture(p, file_format::bmp); s != status::ok)
        return s;
    detail::stage st{state_->block, 0, &out, false};
    return detail::write_bmp(st, p, state_->fast_widen);
}

status file_writer::write_png(const picture &p, byte_sink &out) {
    if (status s = check_picture(p, file_format::png); s != status::ok)
        return s;
    if (state_->png == nullptr && (state_->png = detail::make_png_buffers()) == nullptr)
        throw std::bad_alloc();
    detail::stage st{state_->block, 0, &out, false};
    return detail::write_png(st, *state_->png, p, state_->fast_widen);
}

} // namespace ar2bmp
