// The bitmap writers' internal interface: what the encoder object (encoder.cpp), the BMP
// writer (bmp.cpp), the PNG writer (png.cpp), the colour widening (widen.cpp) and the row
// helpers (pixels.cpp) share. Not part of the public header.
//
// A writer gets a picture that passed check_picture and writes its file's bytes through a
// stage: a block where they gather, so that they reach the byte sink in large pieces. The
// encoder owns the block and the PNG buffers, made once and reused for every picture.
//
// A 15-bit colour is a little-endian 16-bit word: bits 0-4 red, 5-9 green, 10-14 blue, bit 15
// ignored. Widening makes each 5-bit value a byte by a shift left by 3 (the low three bits
// zero).
#pragma once

#include "ar2bmp/ar2bmp.h"
#include "common/colour.h"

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

// Widening 15-bit colours to 8-bit components: widen_colour (common/colour.h), and whole rows.

// Whether this processor can widen eight pixels at a time; asked once per encoder.
bool widen_fast_available();

// Widens count colours (2 bytes each at in) to 3 bytes each at out; the two must not overlap.
void widen(const std::uint8_t *in, std::uint8_t *out, std::size_t count, channel_order order,
           bool fast);

// The writers.
// The PNG writer's buffers, sized once for the largest picture.
struct png_buffers;
png_buffers *make_png_buffers();
void free_png_buffers(png_buffers *b);
status write_png(stage &st, png_buffers &b, const picture &p, bool fast_widen);
status write_bmp(stage &st, const picture &p, bool fast_widen);

} // namespace ar2bmp::detail
