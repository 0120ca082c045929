// A picture sink that keeps a copy of every picture, for tests and seed makers that need the
// pictures of an archive after the walk.
#pragma once

#include "ar2bmp/ar2bmp.h"

#include <cstdint>
#include <span>
#include <vector>

struct keep_pictures final : ar2bmp::picture_sink {
    std::vector<ar2bmp::owned_picture> pictures;
    bool deliver(const ar2bmp::picture &p) override {
        pictures.emplace_back(p);
        return true;
    }
};

// The pictures of an archive as the extractor delivers them; none when the walk fails.
inline std::vector<ar2bmp::owned_picture>
extracted_pictures(std::span<const std::uint8_t> archive) {
    ar2bmp::extractor ex;
    keep_pictures sink;
    if (ex.extract(archive, sink) != ar2bmp::status::ok)
        return {};
    return std::move(sink.pictures);
}
