// The C interface's archive handle: opened from memory or a file, walked once at open by the
// library's own walk, whose pictures' facts become the handle's entries and whose decoded
// pixels stay in the handle (within a budget), so that a picture asked for later is not
// decoded again.
#include "archive/walk.h"
#include "capi/handles.h"
#include "common/paths.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string_view>

namespace ar2bmp::capi {
namespace {

// Records every picture the walk delivers: its facts, and where its pixels will be found.
class entry_recorder final : public picture_sink {
  public:
    explicit entry_recorder(ar2bmp_archive &a) : a_(a) {}

    bool deliver(const picture &p) override {
        entry e{p.kind,
                p.offset,
                p.width,
                p.height,
                p.bits,
                p.refusal,
                p.used,
                p.room,
                source::none,
                0,
                p.pixels.size(),
                0,
                static_cast<unsigned>(p.palette.size()),
                c_status(check_picture(p, file_format::bmp)),
                c_status(check_picture(p, file_format::png))};
        if (p.refusal == nullptr)
            place(p, e);
        a_.entries.push_back(e);
        return true;
    }

  private:
    bool in_archive(const std::uint8_t *data) const {
        auto at = reinterpret_cast<std::uintptr_t>(data);
        auto start = reinterpret_cast<std::uintptr_t>(a_.bytes.data());
        return !a_.bytes.empty() && at >= start && at - start < a_.bytes.size();
    }

    // Only compressed pictures are decoded again; the others are short of the archive only
    // at its end, and are kept whatever their size.
    void place(const picture &p, entry &e) {
        bool compressed =
            p.kind == picture_kind::compressed || p.kind == picture_kind::container_item;
        if (!p.pixels.empty() && in_archive(p.pixels.data())) {
            e.where = source::archive;
            e.pixels_at = static_cast<std::size_t>(p.pixels.data() - a_.bytes.data());
            return;
        }
        if (compressed && kept_ + p.pixels.size() > kept_budget) {
            e.where = source::again;
            return;
        }
        kept_ += p.pixels.size();
        e.where = source::kept;
        e.pixels_at = a_.kept_pixels.size();
        a_.kept_pixels.insert(a_.kept_pixels.end(), p.pixels.begin(), p.pixels.end());
        e.palette_at = a_.kept_palette.size();
        a_.kept_palette.insert(a_.kept_palette.end(), p.palette.begin(), p.palette.end());
    }

    ar2bmp_archive &a_;
    std::size_t kept_ = 0;
};

detail::picture_reader reader_of(ar2bmp_archive &a) {
    return {{a.bytes.data(), a.bytes.size()},
            a.buffers.pixels.get(),
            a.buffers.decoded.get(),
            a.buffers.palette};
}

// Makes the handle hold no archive, as a failed open leaves it.
void forget(ar2bmp_archive &a) {
    a.bytes.clear();
    a.base.clear();
    a.entries.clear();
    a.kept_pixels.clear();
    a.kept_palette.clear();
}

// Walks the handle's bytes: its entries and kept pixels made anew, its buffers (and every
// vector's capacity) kept from an earlier archive.
ar2bmp_status walk_archive(ar2bmp_archive &a, const char *name) {
    a.base = name != nullptr ? base_name(detail::file_part(name)) : std::string_view();
    a.entries.clear();
    a.kept_pixels.clear();
    a.kept_palette.clear();
    // Compressed pictures expand to a few times their bytes: room made at once is copied
    // by no growth (and takes memory only where it is written).
    a.kept_pixels.reserve(std::min(kept_budget, 4 * a.bytes.size()));
    if (a.buffers.pixels == nullptr) {
        a.buffers.pixels.reset(new std::uint8_t[pixel_capacity]);
        a.buffers.decoded.reset(new std::uint8_t[decode_capacity]);
    }
    entry_recorder recorder(a);
    detail::walk w{reader_of(a), recorder};
    detail::walk_records(w);
    return AR2BMP_OK;
}

ar2bmp_status read_memory(ar2bmp_archive &a, const void *data, std::size_t size, const char *name) {
    if (data == nullptr && size > 0)
        return AR2BMP_INVALID_ARGUMENT;
    if (size > archive_capacity)
        return AR2BMP_TOO_LARGE;
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    a.bytes.assign(bytes, bytes + size);
    return walk_archive(a, name);
}

struct file_closer {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

ar2bmp_status read_file(ar2bmp_archive &a, const char *path) {
    if (path == nullptr)
        return AR2BMP_INVALID_ARGUMENT;
    std::unique_ptr<std::FILE, file_closer> file(std::fopen(path, "rb"));
    long length = -1;
    if (file == nullptr || std::fseek(file.get(), 0, SEEK_END) != 0 ||
        (length = std::ftell(file.get())) < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0)
        return AR2BMP_READ_FAILED;
    auto size = static_cast<unsigned long>(length);
    if (size > archive_capacity)
        return AR2BMP_TOO_LARGE;
    a.bytes.resize(size);
    // The file must end where its size said: a file that grows meanwhile is not whole.
    if (std::fread(a.bytes.data(), 1, size, file.get()) != size || std::fgetc(file.get()) != EOF ||
        std::ferror(file.get()))
        return AR2BMP_READ_FAILED;
    file.reset();
    return walk_archive(a, path);
}

// Gives a handle an archive by read; a failed read leaves it holding none.
template <class read_type> ar2bmp_status read_into(ar2bmp_archive *a, read_type &&read) {
    if (a == nullptr)
        return AR2BMP_INVALID_ARGUMENT;
    ar2bmp_status s = guarded([&] { return read(*a); });
    if (s != AR2BMP_OK)
        forget(*a);
    return s;
}

// A new handle, given its archive by read.
template <class read_type> ar2bmp_status open_new(ar2bmp_archive **out, read_type &&read) {
    if (out == nullptr)
        return AR2BMP_INVALID_ARGUMENT;
    *out = nullptr;
    ar2bmp_archive *a = nullptr;
    ar2bmp_status s = guarded([&] {
        a = new ar2bmp_archive();
        return AR2BMP_OK;
    });
    if (s == AR2BMP_OK)
        s = read_into(a, read);
    if (s != AR2BMP_OK) {
        delete a;
        return s;
    }
    *out = a;
    return AR2BMP_OK;
}

} // namespace

ar2bmp_status picture_of(ar2bmp_archive *a, int number, picture &out) {
    const entry *e = entry_of(a, number);
    if (e == nullptr)
        return AR2BMP_NO_PICTURE;
    if (e->where == source::none)
        return AR2BMP_REFUSED;
    if (e->where == source::again) {
        out = picture{};
        detail::read_compressed_picture(reader_of(*a), e->offset, e->kind, out);
        out.number = number;
        out.used = e->used; // a container item's room is known only from its table
        out.room = e->room;
        return AR2BMP_OK;
    }
    out = picture{};
    out.number = number;
    out.offset = e->offset;
    out.kind = e->kind;
    out.width = e->width;
    out.height = e->height;
    out.bits = e->bits;
    out.used = e->used;
    out.room = e->room;
    const std::uint8_t *pixels =
        (e->where == source::archive ? a->bytes.data() : a->kept_pixels.data()) + e->pixels_at;
    out.pixels = {pixels, e->pixel_bytes};
    if (e->palette_entries > 0)
        out.palette = {a->kept_palette.data() + e->palette_at, e->palette_entries};
    return AR2BMP_OK;
}

} // namespace ar2bmp::capi

using namespace ar2bmp::capi;

extern "C" {

ar2bmp_status ar2bmp_open_memory(const void *data, size_t size, const char *name,
                                 ar2bmp_archive **archive) {
    return open_new(archive, [&](ar2bmp_archive &a) { return read_memory(a, data, size, name); });
}

ar2bmp_status ar2bmp_open_file(const char *path, ar2bmp_archive **archive) {
    return open_new(archive, [&](ar2bmp_archive &a) { return read_file(a, path); });
}

ar2bmp_status ar2bmp_reopen_memory(ar2bmp_archive *archive, const void *data, size_t size,
                                   const char *name) {
    return read_into(archive, [&](ar2bmp_archive &a) { return read_memory(a, data, size, name); });
}

ar2bmp_status ar2bmp_reopen_file(ar2bmp_archive *archive, const char *path) {
    return read_into(archive, [&](ar2bmp_archive &a) { return read_file(a, path); });
}

void ar2bmp_close(ar2bmp_archive *archive) {
    delete archive;
}

int ar2bmp_count(const ar2bmp_archive *archive) {
    return archive == nullptr ? 0 : static_cast<int>(archive->entries.size());
}

} // extern "C"
