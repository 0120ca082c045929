// The index page (--html): one self-contained HTML file beside the pictures, with one section
// per archive in input order and one card per picture in walk order. It needs nothing but
// itself and the picture files it links by relative names, so the folder can be moved or
// opened over file://; no script is needed to see it (a filter box by name is added by a
// small inline script where scripts run).
#pragma once

#include "ar2bmp/ar2bmp.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// One picture as its card shows it.
struct page_card {
    std::string name; // its file name, beside the page
    int number = 0;
    ar2bmp::picture_kind kind = ar2bmp::picture_kind::raw_frame;
    std::size_t offset = 0;
    std::uint32_t width = 0, height = 0;
    int bits = 24;
    std::size_t used = 0, room = 0; // compressed kinds only
    const char *reason = nullptr;   // why it was not written (a text living as long as the
                                    // program), or nullptr
};

// One archive: its path as the path line shows it, and its cards.
struct page_section {
    std::string_view path;
    std::span<const page_card> cards;
    const char *note = nullptr; // why it has no cards (skipped), or nullptr
};

// Text for HTML content and quoted attribute values: "&<>\"'" as character references, bytes
// that are not UTF-8 and control characters other than tab and line feed as U+FFFD.
std::string html_text(std::string_view text);

// A file name as a relative URL: every byte but the letters, digits and "-._~"
// percent-encoded, so that no name can be read as a scheme, a query or a fragment.
std::string url_name(std::string_view name);

// The size a picture is shown at in its card's box of thumb_box x thumb_box pixels: small
// pictures scaled up by the largest whole factor that fits (pixelated), large ones scaled down
// to fit; at least 1 x 1. Pictures of width or height 0 have no thumbnail.
inline constexpr std::uint32_t thumb_box = 192;
struct thumb_size {
    std::uint32_t width = 0, height = 0;
    bool scaled_up = false;
};
thumb_size thumb_for(std::uint32_t width, std::uint32_t height);

// The whole page. Cards whose file a later section's picture replaces say so and show no
// picture, since the file is no longer theirs. Two names are one file when fold gives them
// alike (the host's letter case rule where its names ignore case), or, with no fold, when
// they are equal.
using name_fold = std::string (*)(const std::string &name);
std::string html_page(std::span<const page_section> sections, name_fold fold = nullptr);
