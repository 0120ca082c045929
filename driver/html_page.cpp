// The index page. Every text that comes from a name or a path passes html_text, every link
// url_name; the rest is fixed markup. The page is the same for the same run, byte for byte
// (no date, no absolute path), whatever the number of workers.
//
// Layout, chosen so that a page of thousands of pictures opens quickly: every card has a fixed
// size and its picture a box of fixed size, with the picture's shown size in its width and
// height attributes, so nothing moves as pictures load; pictures load lazily, and cards off
// the screen are not laid out (content-visibility). A Content-Security-Policy lets the page
// load only images from where it lies ('self', and file: for browsers that give a local file
// no origin of its own) and run only its own filter script (by hash), so even markup that
// slipped into a name could neither load from the network nor run anything.
#include "driver/html_page.h"
#include "driver/utf8.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

namespace {

// The filter box. Its SHA-256, base64, stands in the page's Content-Security-Policy: change
// both together (the browser test checks the filter works, which it only does with the right
// hash).
const char filter_script[] =
    "(function () {\n"
    "  var box = document.getElementById(\"filter\");\n"
    "  var cards = document.querySelectorAll(\"li.card\");\n"
    "  var sections = document.querySelectorAll(\"section.archive\");\n"
    "  var input = document.createElement(\"input\");\n"
    "  var count = document.createElement(\"span\");\n"
    "  input.type = \"search\";\n"
    "  input.placeholder = \"Filter by name\";\n"
    "  input.setAttribute(\"aria-label\", \"Filter the pictures by file name\");\n"
    "  box.appendChild(input);\n"
    "  box.appendChild(count);\n"
    "  input.addEventListener(\"input\", function () {\n"
    "    var query = input.value.toLowerCase(), shown = 0;\n"
    "    for (var i = 0; i < cards.length; i++) {\n"
    "      var name = cards[i].getAttribute(\"data-name\").toLowerCase();\n"
    "      cards[i].hidden = name.indexOf(query) < 0;\n"
    "      if (!cards[i].hidden) shown++;\n"
    "    }\n"
    "    for (var k = 0; k < sections.length; k++)\n"
    "      sections[k].hidden = query !== \"\" &&\n"
    "        sections[k].querySelector(\"li.card:not([hidden])\") === null;\n"
    "    count.textContent = query === \"\" ? \"\" : shown + \" of \" + cards.length + \" "
    "shown\";\n"
    "  });\n"
    "})();\n";
const char filter_script_hash[] = "sha256-u8dLaII7TQsEBOKonR2LGqKfl5UDk2c3I+nCtZPiADs=";

const char page_style[] =
    ":root { color-scheme: light dark; font: 14px/1.4 system-ui, sans-serif; }\n"
    "body { margin: 0 16px 32px; }\n"
    "h1 { font-size: 20px; margin: 16px 0 4px; }\n"
    "h2 { font-size: 16px; margin: 24px 0 4px; overflow-wrap: anywhere; }\n"
    "nav ol { margin: 8px 0; padding-left: 24px; }\n"
    "nav li, .summary { overflow-wrap: anywhere; }\n"
    "#filter input { width: 240px; margin: 8px 8px 0 0; }\n"
    ".cards { display: grid; grid-template-columns: repeat(auto-fill, 210px); gap: 8px;\n"
    "  list-style: none; margin: 8px 0 0; padding: 0; }\n"
    ".card { box-sizing: border-box; width: 210px; height: 296px; padding: 8px; font-size: 13px;\n"
    "  border: 1px solid #8888; border-radius: 4px; overflow: hidden;\n"
    "  content-visibility: auto; contain-intrinsic-size: 210px 296px; }\n"
    ".card > * { display: block; white-space: nowrap; overflow: hidden;\n"
    "  text-overflow: ellipsis; }\n"
    ".card > .box { display: flex; width: 192px; height: 192px; margin-bottom: 6px;\n"
    "  align-items: center; justify-content: center; white-space: normal;\n"
    "  text-align: center; color: #888;\n"
    "  background: repeating-conic-gradient(#8882 0 25%, #0000 0 50%) 0 0 / 16px 16px; }\n"
    ".box img { display: block; }\n"
    ".box img.up { image-rendering: pixelated; }\n"
    ".box .reason { color: #c33; }\n"
    ".name { font-weight: 600; }\n"
    "[hidden] { display: none !important; }\n";

void add_escaped(std::string &out, std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            std::size_t length = utf8_sequence(text, i);
            if (length > 0)
                out.append(text.substr(i, length));
            else
                out += utf8_replacement;
            i += length > 0 ? length : 1;
            continue;
        }
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        case '\t':
        case '\n':
            out += static_cast<char>(c);
            break;
        default:
            if (c < 0x20 || c == 0x7F)
                out += utf8_replacement;
            else
                out += static_cast<char>(c);
        }
        ++i;
    }
}

std::string number(std::uint64_t value) {
    return std::to_string(value);
}

// "24 (0x18)", as the listing shows an offset.
std::string offset_text(std::size_t offset) {
    char text[48];
    auto value = static_cast<unsigned long long>(offset);
    std::snprintf(text, sizeof text, "%llu (0x%llX)", value, value);
    return text;
}

std::string folded(const std::string &name, name_fold fold) {
    return fold != nullptr ? fold(name) : name;
}

bool has_room(const page_card &c) {
    return c.kind == ar2bmp::picture_kind::compressed ||
           c.kind == ar2bmp::picture_kind::container_item;
}

// The box: the picture, or a text saying why there is none.
void add_box(std::string &out, const page_card &c, const std::string &link,
             std::string_view replaced_by) {
    if (c.reason != nullptr) {
        out += "<div class=\"box\"><span class=\"reason\">not written: ";
        add_escaped(out, c.reason);
        out += "</span></div>\n";
        return;
    }
    if (!replaced_by.empty()) {
        out += "<div class=\"box\"><span class=\"replaced\">its file was replaced by the "
               "picture of the same name from ";
        add_escaped(out, replaced_by);
        out += "</span></div>\n";
        return;
    }
    thumb_size t = thumb_for(c.width, c.height);
    out += "<a class=\"box\" href=\"" + link + "\">";
    if (t.width == 0) {
        out += "empty picture</a>\n";
        return;
    }
    out += std::string("<img") + (t.scaled_up ? " class=\"up\"" : "") + " src=\"" + link +
           "\" width=\"" + number(t.width) + "\" height=\"" + number(t.height) + "\" alt=\"";
    add_escaped(out, c.name);
    out += "\" loading=\"lazy\" decoding=\"async\"></a>\n";
}

void add_card(std::string &out, const page_card &c, std::string_view replaced_by) {
    std::string link = url_name(c.name);
    out += "<li class=\"card\" data-number=\"" + number(static_cast<unsigned>(c.number)) +
           "\" data-name=\"";
    add_escaped(out, c.name);
    out += "\">\n";
    add_box(out, c, link, replaced_by);
    bool linked = c.reason == nullptr && replaced_by.empty();
    out += linked ? "<a class=\"name\" href=\"" + link + "\" title=\""
                  : "<span class=\"name\" title=\"";
    add_escaped(out, c.name);
    out += "\">";
    add_escaped(out, c.name);
    out += linked ? "</a>\n" : "</span>\n";
    out += std::string("<span><span class=\"kind\">") + ar2bmp::kind_name(c.kind) +
           "</span> &middot; <span class=\"size\">" + number(c.width) + " &times; " +
           number(c.height) + "</span> &middot; <span class=\"bits\">" + number(c.bits) +
           " bits</span></span>\n";
    out += "<span>offset <span class=\"offset\">" + offset_text(c.offset) + "</span></span>\n";
    if (has_room(c))
        out += "<span title=\"the bytes its record uses, and the room it has where it "
               "lies\">uses <span class=\"used\">" +
               number(c.used) + "</span> of <span class=\"room\">" + number(c.room) +
               "</span> bytes</span>\n";
    out += "</li>\n";
}

std::string pictures_text(std::size_t count) {
    return number(count) + (count == 1 ? " picture" : " pictures");
}

std::string summary_text(std::span<const page_card> cards) {
    std::size_t refused = 0;
    for (const page_card &c : cards)
        refused += c.reason != nullptr;
    std::string text = pictures_text(cards.size());
    if (refused > 0)
        text += ", " + number(refused) + " not written";
    return text;
}

void add_head(std::string &out, std::span<const page_section> sections, std::size_t pictures) {
    std::string title = "ar2bmp: " + pictures_text(pictures) + " of " + number(sections.size()) +
                        (sections.size() == 1 ? " archive" : " archives");
    out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
           "img-src 'self' file:; style-src 'unsafe-inline'; script-src '";
    out += filter_script_hash;
    out += "'; base-uri 'none'; form-action 'none'\">\n<title>" + title + "</title>\n<style>\n";
    out += page_style;
    out += "</style>\n</head>\n<body>\n<header>\n<h1>" + title +
           "</h1>\n"
           "<div id=\"filter\"></div>\n</header>\n";
    if (sections.size() < 2)
        return;
    out += "<nav>\n<ol>\n";
    for (std::size_t s = 0; s < sections.size(); ++s) {
        // <bdi>: a path holding right-to-left text or a direction override would otherwise
        // carry its direction into the summary after it.
        out += "<li><a href=\"#archive-" + number(s + 1) + "\"><bdi>";
        add_escaped(out, sections[s].path);
        out += "</bdi></a> (" +
               (sections[s].note != nullptr ? std::string("skipped")
                                            : summary_text(sections[s].cards)) +
               ")</li>\n";
    }
    out += "</ol>\n</nav>\n";
}

} // namespace

std::string html_text(std::string_view text) {
    std::string out;
    add_escaped(out, text);
    return out;
}

std::string url_name(std::string_view name) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : name) {
        auto c = static_cast<unsigned char>(ch);
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

thumb_size thumb_for(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0)
        return {};
    std::uint64_t longer = std::max(width, height);
    if (longer <= thumb_box) {
        auto factor = static_cast<std::uint32_t>(thumb_box / longer);
        return {width * factor, height * factor, factor > 1};
    }
    auto scaled = [&](std::uint64_t side) {
        return static_cast<std::uint32_t>(
            std::max<std::uint64_t>(1, (side * thumb_box + longer / 2) / longer));
    };
    return {scaled(width), scaled(height), false};
}

std::string html_page(std::span<const page_section> sections, name_fold fold) {
    // The last section that writes each file name: an earlier card of that name lost its file.
    std::unordered_map<std::string, std::size_t> last_writer;
    std::size_t pictures = 0;
    for (std::size_t s = 0; s < sections.size(); ++s) {
        pictures += sections[s].cards.size();
        for (const page_card &c : sections[s].cards)
            if (c.reason == nullptr)
                last_writer[folded(c.name, fold)] = s;
    }
    std::string out;
    add_head(out, sections, pictures);
    for (std::size_t s = 0; s < sections.size(); ++s) {
        const page_section &section = sections[s];
        out += "<section class=\"archive\" id=\"archive-" + number(s + 1) + "\">\n<h2>";
        add_escaped(out, section.path);
        out += "</h2>\n<p class=\"summary\">";
        if (section.note != nullptr) {
            out += "skipped: ";
            add_escaped(out, section.note);
        } else {
            out += summary_text(section.cards);
        }
        out += "</p>\n";
        if (!section.cards.empty()) {
            out += "<ul class=\"cards\">\n";
            for (const page_card &c : section.cards) {
                auto it = last_writer.find(folded(c.name, fold));
                bool replaced = c.reason == nullptr && it != last_writer.end() && it->second > s;
                add_card(out, c, replaced ? sections[it->second].path : std::string_view());
            }
            out += "</ul>\n";
        }
        out += "</section>\n";
    }
    out += "<script>";
    out += filter_script;
    out += "</script>\n</body>\n</html>\n";
    return out;
}
