// Decoding every picture of a corpus to RGBA, through the C interface against the C++ one:
// c_api_bench DIRECTORY [ROUNDS]. The archives are read into memory first; each round decodes
// every picture of every archive into one reused buffer, once through an extractor and a sink
// (the C++ interface, its extractor made once) and once through ar2bmp_reopen_memory and
// ar2bmp_decode_rgba (the C interface, its handle made once and given each archive in turn). Both
// convert with the same function, so the difference is what the interfaces cost. Prints the fastest
// round of each, their ratio, and the C interface's allocations per archive and per picture.
#include "ar2bmp/ar2bmp.h"
#include "ar2bmp/ar2bmp_c.h"
#include "capi/pixels.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <vector>

namespace {

std::atomic<long> allocations{0};

using bytes = std::vector<std::uint8_t>;

std::vector<bytes> read_corpus(const char *directory) {
    std::vector<std::filesystem::path> paths;
    for (const auto &e : std::filesystem::directory_iterator(directory))
        if (e.is_regular_file())
            paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    std::vector<bytes> out;
    for (const auto &p : paths) {
        std::ifstream in(p, std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

constexpr std::size_t largest_rgba = 4 * 640 * 480 * 4; // any picture of the corpus fits

struct rgba_sink final : ar2bmp::picture_sink {
    bytes &out;
    long pictures = 0;
    explicit rgba_sink(bytes &o) : out(o) {}
    bool deliver(const ar2bmp::picture &p) override {
        if (p.refusal == nullptr && 4ull * p.width * p.height <= out.size()) {
            ar2bmp::capi::rgba_rows(p, out.data(), 4 * std::size_t{p.width});
            ++pictures;
        }
        return true;
    }
};

long cxx_round(const std::vector<bytes> &corpus, ar2bmp::extractor &extractor, bytes &out) {
    rgba_sink sink(out);
    for (const bytes &archive : corpus)
        extractor.extract(archive, sink);
    return sink.pictures;
}

struct c_counts {
    long pictures = 0;
    long at_open = 0;   // allocations of ar2bmp_open_memory
    long in_decode = 0; // allocations of ar2bmp_info and ar2bmp_decode_rgba
};

// a null: a handle opened and closed for each archive.
c_counts c_round(const std::vector<bytes> &corpus, ar2bmp_archive *reused, bytes &out) {
    c_counts counts;
    for (const bytes &archive : corpus) {
        long before = allocations;
        ar2bmp_archive *a = reused;
        if ((a != nullptr
                 ? ar2bmp_reopen_memory(a, archive.data(), archive.size(), nullptr)
                 : ar2bmp_open_memory(archive.data(), archive.size(), nullptr, &a)) != AR2BMP_OK)
            std::abort();
        counts.at_open += allocations - before;
        before = allocations;
        for (int n = 0; n < ar2bmp_count(a); ++n) {
            ar2bmp_picture_info info;
            info.size = sizeof info;
            ar2bmp_info(a, n, &info);
            std::size_t row = 4 * std::size_t{info.width};
            if (ar2bmp_decode_rgba(a, n, out.data(), row, out.size()) == AR2BMP_OK)
                ++counts.pictures;
        }
        counts.in_decode += allocations - before;
        if (reused == nullptr)
            ar2bmp_close(a);
    }
    return counts;
}

template <class round_type> double fastest(int rounds, round_type &&round) {
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        round();
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

} // namespace

// Every allocation of the program counted, the library's included.
void *operator new(std::size_t size) {
    ++allocations;
    if (void *p = std::malloc(size > 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void *p) noexcept {
    std::free(p);
}
void operator delete[](void *p) noexcept {
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    std::free(p);
}

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: c_api_bench DIRECTORY [ROUNDS]\n");
        return 2;
    }
    int rounds = argc > 2 ? std::atoi(argv[2]) : 10;
    std::vector<bytes> corpus = read_corpus(argv[1]);
    bytes out(largest_rgba);
    ar2bmp::extractor extractor;
    ar2bmp_archive *a = nullptr;
    if (ar2bmp_open_memory(nullptr, 0, nullptr, &a) != AR2BMP_OK)
        return 1;
    long cxx_pictures = 0;
    c_counts fresh, reused;
    // Alternating, so that all three see the same state of the machine.
    double cxx = 1e30, c_fresh = 1e30, c_reused = 1e30;
    for (int r = 0; r < rounds; ++r) {
        cxx = std::min(cxx, fastest(1, [&] { cxx_pictures = cxx_round(corpus, extractor, out); }));
        c_fresh = std::min(c_fresh, fastest(1, [&] { fresh = c_round(corpus, nullptr, out); }));
        c_reused = std::min(c_reused, fastest(1, [&] { reused = c_round(corpus, a, out); }));
    }
    ar2bmp_close(a);
    if (fresh.pictures != cxx_pictures || reused.pictures != cxx_pictures)
        std::abort();
    std::printf("%zu archives, %ld pictures to RGBA, fastest of %d rounds: C++ interface %.1f ms; "
                "C interface, a handle per archive %.1f ms (%.3f x), one handle reopened %.1f ms "
                "(%.3f x)\n",
                corpus.size(), cxx_pictures, rounds, 1000 * cxx, 1000 * c_fresh, c_fresh / cxx,
                1000 * c_reused, c_reused / cxx);
    double archives = static_cast<double>(corpus.size());
    std::printf("C interface allocations: %.1f per archive at open (%.1f reopened), %ld and %ld in "
                "%ld pictures' info and decoding\n",
                static_cast<double>(fresh.at_open) / archives,
                static_cast<double>(reused.at_open) / archives, fresh.in_decode, reused.in_decode,
                fresh.pictures);
    return 0;
}
