// The index page (--html): one self-contained HTML file beside the pictures, with one section
// per archive in input order and one card per picture in walk order. It needs nothing but
// itself and the picture files it links by relative names, so the folder can be moved or
// opened over file://. The sections and their contents are markup; the cards are made by the
// page's own script from a compact index in the page, as they come into view.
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

using name_fold = std::string (*)(const std::string &name);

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

// The cards' index as the page's script reads it: one JSON array per section, one array per
// card, [number, name, kind, width, height, bits, offset, used, room] and, where needed, an
// object with "link" (the file's name as a URL, where that is not its text), "reason" (not
// written) or "replaced" (the path of the later archive whose picture took its file). Every
// "<" is escaped, so that the text can stand in the page inside a script element.
std::string card_index(std::span<const page_section> sections, name_fold fold = nullptr);

// One section's cards as card_index gives them, none replaced, for a page that shows them by
// other links (the studio's); "<" not yet escaped.
std::string section_index(std::span<const page_card> cards);

// JSON that can stand inside a script element: every "<" as \u003C.
std::string script_safe(std::string_view json);

// The whole page. Cards whose file a later section's picture replaces say so and show no
// picture, since the file is no longer theirs. Two names are one file when fold gives them
// alike (the host's letter case rule where its names ignore case), or, with no fold, when
// they are equal.
std::string html_page(std::span<const page_section> sections, name_fold fold = nullptr);

// The page's style sheet, which the studio's page shares (driver/serve_page.cpp).
const char *html_page_style();
