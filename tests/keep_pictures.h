// A picture sink that keeps a copy of every picture, for tests and seed makers that need the
// pictures of an archive after the walk.
#pragma once

#include "ar2bmp/ar2bmp.h"

#include <vector>

struct keep_pictures final : ar2bmp::picture_sink {
    std::vector<ar2bmp::owned_picture> pictures;
    bool deliver(const ar2bmp::picture &p) override {
        pictures.emplace_back(p);
        return true;
    }
};
