// The archive decoding: the record walk, the block decoder and the compressed pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Reads archive_file whole and writes every picture it holds as a bitmap named after
// archive_base. Ends the process when the archive cannot be read or a bitmap not written.
void extract_archive(const std::string &archive_base);

// Expands the block that starts at archive position source into decode_buffer: its 12 header
// bytes, then its content. consumed receives the block's length rounded up to a multiple of 4,
// where the next block starts. Returns how many bytes of decode_buffer the block produced,
// header included; nothing past that belongs to this block.
std::size_t decode_block(std::size_t source, std::int32_t &consumed);

// Copies count bytes of decode_buffer from position from to dest; bytes at or past produced,
// which the block never wrote, are copied as zeros.
void copy_decoded(unsigned char *dest, std::size_t from, std::size_t count, std::size_t produced);

// The two compressed record kinds. Each writes its pictures, advances picture_index once per
// picture (also for a picture refused as too large) and returns the record's length in bytes.
std::size_t extract_compressed_picture(std::size_t start, const std::string &archive_base,
                                       std::int32_t &picture_index);
std::size_t extract_container(std::size_t start, const std::string &archive_base,
                              std::int32_t &picture_index);
