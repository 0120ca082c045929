// The PNG reader on Windows: the system's own decoder, the Windows Imaging Component. Debian
// builds no libspng or libpng for MinGW; WIC ships with every Windows (and Wine) and keeps a
// palette file's 1-, 2-, 4- and 8-bit indices and its palette as they are. Palette files come
// out as indices and palette; 16-bit forms are read as WIC decodes them; every other form is
// converted by WIC to 8-bit RGBA, transparency included; colours are cut to 15 bits.
//
// COM is started on the calling thread for the call (multithreaded); a thread that already
// runs COM in another model is used as it is.
#include "input/readers.h"

#include <windows.h>

#include <wincodec.h>

#include <cstring>
#include <vector>

namespace ar2bmp::detail {
namespace {

// Decodes a PNG held in memory through WIC into a picture_file. read_png starts COM, opens the
// first frame, checks its size and then picks one of three paths by the frame's pixel format:
// indices with a palette, 16-bit channels, or a conversion to 8-bit RGBA. The two colour paths
// hand each pixel to put_pixel, while the indexed path unpacks the bits itself and counts cut
// colours per pixel. Each failing step returns through damaged, which leaves the reason in out.
constexpr const char *format = "PNG";

// Releases a COM interface when it goes.
template <class T> struct com_ptr {
    // Owned reference, or null while nothing has been obtained. Copying is deleted because a
    // second owner would release the same reference twice.
    T *p = nullptr;
    com_ptr() = default;
    com_ptr(const com_ptr &) = delete;
    com_ptr &operator=(const com_ptr &) = delete;
    ~com_ptr() {
        if (p != nullptr)
            p->Release();
    }
    T *operator->() const { return p; }
    // For calls that return an interface through a pointer argument. The old value is overwritten
    // without a Release, so use it only while p is null.
    T **out() { return &p; }
};

// Pairs CoInitializeEx with CoUninitialize for one scope. It must outlive every COM pointer used
// under it, so declare it before them.
struct com_session {
    bool started;
    com_session() {
        HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // S_FALSE, returned when COM already runs here in the same model, also counts as success
        // and must be balanced by CoUninitialize. A failed call must not be balanced, or it would
        // undo someone else's start.
        started = SUCCEEDED(hr); // RPC_E_CHANGED_MODE: COM runs already, in another model
    }
    ~com_session() {
        if (started)
            CoUninitialize();
    }
    com_session(const com_session &) = delete;
    com_session &operator=(const com_session &) = delete;
};

status failed(picture_file &out, const char *step, HRESULT hr) {
    char code[16];
    // HRESULT is signed, so the cast makes it print as eight hex digits: E_OUTOFMEMORY gives
    // 0x8007000E. With the prefix and the terminator that takes 11 of the 16 bytes.
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    return damaged(out, format, std::string(step) + " failed (WIC error " + code + ")");
}

// Bits per index of a palette format, or 0 for any other format, which read_png takes as the sign
// to try the other paths.
unsigned indexed_bits(const WICPixelFormatGUID &f) {
    if (IsEqualGUID(f, GUID_WICPixelFormat1bppIndexed))
        return 1;
    if (IsEqualGUID(f, GUID_WICPixelFormat2bppIndexed))
        return 2;
    if (IsEqualGUID(f, GUID_WICPixelFormat4bppIndexed))
        return 4;
    if (IsEqualGUID(f, GUID_WICPixelFormat8bppIndexed))
        return 8;
    return 0;
}

// The 16-bit forms, read as WIC gives them (16-bit channels in host order): channels in the
// order red, green, blue, alpha, or grey alone. Wine's converter does not make 64-bit RGBA.
struct wide_form {
    unsigned channels = 0; // 0: not a 16-bit form
    bool bgr = false;
};

wide_form wide_format(const WICPixelFormatGUID &f) {
    if (IsEqualGUID(f, GUID_WICPixelFormat16bppGray))
        return {1, false};
    if (IsEqualGUID(f, GUID_WICPixelFormat48bppRGB))
        return {3, false};
    if (IsEqualGUID(f, GUID_WICPixelFormat48bppBGR))
        return {3, true};
    if (IsEqualGUID(f, GUID_WICPixelFormat64bppRGBA))
        return {4, false};
    if (IsEqualGUID(f, GUID_WICPixelFormat64bppBGRA))
        return {4, true};
    return {};
}

// Keeps the file's own indices instead of converting them. The bits argument must be 1, 2, 4 or 8,
// so that a whole number of pixels fits in a byte.
status read_indexed(IWICImagingFactory *factory, IWICBitmapFrameDecode *frame, UINT width,
                    UINT height, unsigned bits, picture_file &out) {
    com_ptr<IWICPalette> palette;
    HRESULT hr = factory->CreatePalette(palette.out());
    if (SUCCEEDED(hr))
        hr = frame->CopyPalette(palette.p);
    UINT count = 0;
    if (SUCCEEDED(hr))
        hr = palette->GetColorCount(&count);
    if (FAILED(hr))
        return failed(out, "reading the palette", hr);
    // The array below holds 256 colours, so a larger count must not reach GetColors.
    if (count == 0 || count > 256)
        return damaged(out, format, "a palette of " + std::to_string(count) + " entries");
    WICColor colours[256];
    UINT actual = 0;
    hr = palette->GetColors(count, colours, &actual);
    if (FAILED(hr))
        return failed(out, "reading the palette", hr);
    // Rows are padded to whole bytes: 5 pixels of 2 bits are 10 bits, hence a stride of 2.
    UINT stride = (width * bits + 7) / 8;
    std::vector<BYTE> raw(static_cast<std::size_t>(stride) * height);
    // A null rectangle asks for the whole frame.
    hr = frame->CopyPixels(nullptr, stride, static_cast<UINT>(raw.size()), raw.data());
    if (FAILED(hr))
        return failed(out, "decoding the pixels", hr);
    start_picture(out, width, height, 8);
    owned_picture &p = out.image;
    // Remembers which entries lost precision, so that the pixel loop can count affected pixels
    // without converting colours again.
    std::vector<bool> entry_cut(actual);
    for (UINT i = 0; i < actual; ++i) {
        bool cut = false;
        WICColor c = colours[i]; // 0xAARRGGBB
        p.palette.push_back(colour_of(c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF, cut));
        entry_cut[i] = cut;
        // One entry that is not fully opaque sets the flag, even if no pixel uses it.
        if ((c >> 24) != 0xFF)
            out.transparency = true;
    }
    unsigned per_byte = 8 / bits;
    unsigned mask = (1u << bits) - 1;
    for (UINT y = 0; y < height; ++y)
        for (UINT x = 0; x < width; ++x) {
            unsigned byte = raw[std::size_t{y} * stride + x / per_byte];
            // The leftmost pixel sits in the highest bits. With 2 bits and x = 5, the byte is
            // number 1 of the row, the shift is 8 - 2 * 2 = 4, and the mask 3 keeps bits 4 and 5.
            unsigned index = byte >> (8 - bits * (x % per_byte + 1)) & mask;
            // Checked before entry_cut is indexed, which has just as many elements. The
            // half-filled picture left by this return is cleared in read_picture_file.
            if (index >= actual)
                return damaged(out, format,
                               "pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                                   ") has index " + std::to_string(index) + ", past the " +
                                   std::to_string(actual) + " palette entries");
            p.pixels[std::size_t{y} * width + x] = static_cast<std::uint8_t>(index);
            if (entry_cut[index])
                ++out.pixels_cut;
        }
    return status::ok;
}

status read_wide(IWICBitmapFrameDecode *frame, UINT width, UINT height, wide_form form,
                 picture_file &out) {
    UINT stride = width * 2 * form.channels;
    std::vector<BYTE> raw(static_cast<std::size_t>(stride) * height);
    HRESULT hr = frame->CopyPixels(nullptr, stride, static_cast<UINT>(raw.size()), raw.data());
    if (FAILED(hr))
        return failed(out, "decoding the pixels", hr);
    start_picture(out, width, height, 24);
    std::size_t pixels = std::size_t{width} * height;
    for (std::size_t k = 0; k < pixels; ++k) {
        // Alpha starts at the 16-bit maximum, so forms without an alpha channel count as opaque in
        // put_pixel.
        std::uint32_t v[4] = {0, 0, 0, 0xFFFF};
        for (unsigned i = 0; i < form.channels; ++i) {
            std::uint16_t word;
            std::memcpy(&word, raw.data() + 2 * (k * form.channels + i), 2); // host order
            v[i] = word;
        }
        std::uint32_t c[4] = {v[0], v[1], v[2], v[3]};
        // Grey fills all three colours; a BGR form has red and blue exchanged. Alpha is last in
        // either four-channel order and stays put.
        if (form.channels == 1)
            c[1] = c[2] = v[0];
        else if (form.bgr)
            c[0] = v[2], c[2] = v[0];
        put_pixel(out, k, c, 16);
    }
    return status::ok;
}

status read_direct(IWICImagingFactory *factory, IWICBitmapFrameDecode *frame, UINT width,
                   UINT height, picture_file &out) {
    com_ptr<IWICFormatConverter> converter;
    HRESULT hr = factory->CreateFormatConverter(converter.out());
    // This target stores red, green, blue, alpha as successive bytes, the order put_pixel expects,
    // so the loop below needs no swapping.
    if (SUCCEEDED(hr))
        hr = converter->Initialize(frame, GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone,
                                   nullptr, 0.0, WICBitmapPaletteTypeCustom);
    if (FAILED(hr))
        return failed(out, "converting the pixels", hr);
    UINT stride = width * 4;
    std::vector<BYTE> rgba(static_cast<std::size_t>(stride) * height);
    hr = converter->CopyPixels(nullptr, stride, static_cast<UINT>(rgba.size()), rgba.data());
    if (FAILED(hr))
        return failed(out, "decoding the pixels", hr);
    start_picture(out, width, height, 24);
    std::size_t pixels = std::size_t{width} * height;
    for (std::size_t k = 0; k < pixels; ++k) {
        std::uint32_t c[4] = {rgba[4 * k], rgba[4 * k + 1], rgba[4 * k + 2], rgba[4 * k + 3]};
        put_pixel(out, k, c, 8);
    }
    return status::ok;
}

} // namespace

status read_png(file_view f, picture_file &out) {
    // InitializeFromMemory takes the length as a 32-bit DWORD; a longer file would be silently
    // truncated by the cast.
    if (f.length > 0xFFFFFFFFu)
        return damaged(out, format, "a file larger than 4 GiB");
    // Declared first and so destroyed last, after all interfaces below have been released.
    com_session session;
    com_ptr<IWICImagingFactory> factory;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWICImagingFactory, reinterpret_cast<void **>(factory.out()));
    if (FAILED(hr))
        return failed(out, "starting the Windows Imaging Component", hr);
    com_ptr<IWICStream> stream;
    hr = factory->CreateStream(stream.out());
    // The stream refers to the caller's bytes without copying them, so f.data must stay valid
    // until this function returns. The const_cast only satisfies the signature, as the stream is
    // just read.
    if (SUCCEEDED(hr))
        hr = stream->InitializeFromMemory(const_cast<BYTE *>(f.data), static_cast<DWORD>(f.length));
    com_ptr<IWICBitmapDecoder> decoder;
    // Each step runs only if the one before succeeded, so hr keeps the first error for the single
    // check after GetPixelFormat.
    if (SUCCEEDED(hr))
        hr = factory->CreateDecoder(GUID_ContainerFormatPng, nullptr, decoder.out());
    if (SUCCEEDED(hr))
        hr = decoder->Initialize(stream.p, WICDecodeMetadataCacheOnDemand);
    com_ptr<IWICBitmapFrameDecode> frame;
    if (SUCCEEDED(hr))
        hr = decoder->GetFrame(0, frame.out());
    UINT width = 0;
    UINT height = 0;
    if (SUCCEEDED(hr))
        hr = frame->GetSize(&width, &height);
    WICPixelFormatGUID pixel_format{};
    if (SUCCEEDED(hr))
        hr = frame->GetPixelFormat(&pixel_format);
    if (FAILED(hr))
        return failed(out, "reading the header", hr);
    // Done before any pixel buffer is allocated from the header's width and height.
    status s = check_size(out, format, width, height);
    if (s != status::ok)
        return s;
    unsigned bits = indexed_bits(pixel_format);
    if (bits != 0)
        return read_indexed(factory.p, frame.p, width, height, bits, out);
    wide_form wide = wide_format(pixel_format);
    if (wide.channels != 0)
        return read_wide(frame.p, width, height, wide, out);
    return read_direct(factory.p, frame.p, width, height, out);
}

} // namespace ar2bmp::detail
