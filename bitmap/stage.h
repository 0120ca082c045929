// The encoder's state, shared by the bitmap and PNG writers: a staging block where a file's
// bytes gather so that they reach the byte sink in large pieces, and the PNG writer's buffers.
#pragma once

#include "ar2bmp/ar2bmp.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ar2bmp::detail {

constexpr std::size_t stage_size = 1 << 18;

struct stage {
    std::uint8_t *block; // stage_size bytes
    std::size_t used = 0;
    byte_sink *out = nullptr;
    bool failed = false; // the sink refused bytes: everything after is dropped

    void flush() {
        if (used > 0 && !failed && !out->write(block, used))
            failed = true;
        used = 0;
    }
    // Room for at least count more bytes (count <= stage_size).
    std::uint8_t *reserve(std::size_t count) {
        if (stage_size - used < count)
            flush();
        return block + used;
    }
    void put(const std::uint8_t *bytes, std::size_t count) {
        while (count > 0) {
            if (used == stage_size)
                flush();
            std::size_t piece = count < stage_size - used ? count : stage_size - used;
            std::memcpy(block + used, bytes, piece);
            used += piece;
            bytes += piece;
            count -= piece;
        }
    }
    void zeros(std::size_t count) {
        std::memset(reserve(count), 0, count);
        used += count;
    }
    void u16le(unsigned value) {
        std::uint8_t *p = reserve(2);
        p[0] = static_cast<std::uint8_t>(value & 0xFF); // least significant byte first
        p[1] = static_cast<std::uint8_t>(value >> 8 & 0xFF);
        used += 2;
    }
    void u32le(std::uint32_t value) {
        u16le(value & 0xFFFF);
        u16le(value >> 16);
    }
};

// The PNG writer's buffers, sized once for the largest picture.
struct png_buffers;
png_buffers *make_png_buffers();
void free_png_buffers(png_buffers *b);
status write_png(stage &st, png_buffers &b, const picture &p, bool fast_widen);
status write_bmp(stage &st, const picture &p, bool fast_widen);

} // namespace ar2bmp::detail
