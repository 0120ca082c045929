// The index page. Every text that comes from a name or a path passes html_text, every link
// url_name; the rest is fixed markup. The page is the same for the same run, byte for byte
// (no date, no absolute path), whatever the number of workers.
//
// Made for any number of pictures: the markup holds the sections and their contents only, and
// the cards' facts stand in one compact JSON index (about 60 bytes a card), from which the
// page's script makes the cards of the rows near the view and drops those far from it. A page
// of 50,000 pictures is a few megabytes and a few thousand elements, and each picture is
// asked for when its card is made, so it shows as soon as it is in view. One page rather than
// one per archive, so that the filter sees every name at once and the folder stays one file
// beside its pictures. A Content-Security-Policy lets the page load only images from where it
// lies ('self', and file: for browsers that give a local file no origin of its own) and run
// only its own script (by hash), so even markup that slipped into a name could neither load
// from the network nor run anything; the script makes every text with textContent.
#include "driver/html_page.h"
#include "driver/utf8.h"
#include "page_script.h"

#include <unordered_map>
#include <vector>

namespace {

// Every card has one width and at least one height, so a chunk of rows not yet made can stand
// as an empty box of about its size; the card's lines wrap rather than hide a field.
const char page_style[] =
    ":root { color-scheme: light dark; font: 14px/1.4 system-ui, sans-serif; }\n"
    "body { margin: 0 16px 32px; }\n"
    "h1 { font-size: 20px; margin: 16px 0 4px; }\n"
    "h2 { font-size: 16px; margin: 24px 0 4px; overflow-wrap: anywhere; }\n"
    "nav ol { margin: 8px 0; padding-left: 24px; }\n"
    "nav summary { cursor: pointer; }\n"
    "nav li, .summary { overflow-wrap: anywhere; }\n"
    "#filter input { width: 240px; margin: 8px 8px 0 0; }\n"
    ".cards { display: grid; grid-template-columns: repeat(auto-fill, 210px); gap: 8px;\n"
    "  list-style: none; margin: 8px 0 0; padding: 0; }\n"

    ".card { box-sizing: border-box; width: 210px; min-height: 300px; padding: 8px;\n"
    "  font-size: 13px; border: 1px solid #8888; border-radius: 4px;\n"
    "  overflow-wrap: anywhere; }\n"
    ".card > * { display: block; }\n"
    ".card > .box { display: flex; width: 192px; height: 192px; margin-bottom: 6px;\n"
    "  align-items: center; justify-content: center; text-align: center; color: #888;\n"
    "  background: repeating-conic-gradient(#8882 0 25%, #0000 0 50%) 0 0 / 16px 16px; }\n"
    ".box img { display: block; }\n"
    ".box img.up { image-rendering: pixelated; }\n"
    ".box .reason { color: #c33; }\n"
    ".name { font-weight: 600; }\n"
    "[hidden] { display: none !important; }\n";

// Past this many archives the contents list starts folded, so that pictures are on the
// first screen.
constexpr std::size_t contents_open_up_to = 12;

std::string number(std::uint64_t value) {
    return std::to_string(value);
}

// The key under which two file names count as the same file. With a null fold the names must match
// byte for byte.
std::string folded(const std::string &name, name_fold fold) {
    return fold != nullptr ? fold(name) : name;
}

// A name as the page shows it: bytes that are not UTF-8, and control characters other than
// tab and line feed, as U+FFFD.
std::string shown(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = c >= 0x80 ? utf8_sequence(text, i) : 1;
        if (length == 0 || (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F)
            out += utf8_replacement;
        else
            out.append(text.substr(i, length));
        i += length > 0 ? length : 1;
    }
    return out;
}

void add_escaped(std::string &out, std::string_view text) {
    for (char ch : shown(text)) {
        switch (ch) {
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
        default:
            out += ch;
        }
    }
}

void add_card_entry(std::string &out, const page_card &c, std::string_view replaced_by) {
    // Appended piece by piece, not joined with operator+: g++ 12 at -O3 warns of overlapping
    // copies inside operator+ of temporaries (GCC bug 105329), which -Werror makes a failed
    // build of the optimised presets.
    std::string text = shown(c.name), link = url_name(c.name);
    out += '[';
    out += number(static_cast<unsigned>(c.number));
    out += ',';
    out += json_string(text);
    out += ",\"";
    out += ar2bmp::kind_name(c.kind);
    out += '"';
    for (std::uint64_t field :
         {std::uint64_t{c.width}, std::uint64_t{c.height},
          std::uint64_t{static_cast<unsigned>(c.bits)}, std::uint64_t{c.offset},
          std::uint64_t{c.used}, std::uint64_t{c.room}}) {
        out += ',';
        out += number(field);
    }
    std::string extra;
    if (link != text) {
        extra += "\"link\":";
        extra += json_string(link);
    }
    if (c.reason != nullptr || !replaced_by.empty()) {
        if (!extra.empty())
            extra += ',';
        extra += c.reason != nullptr ? "\"reason\":" : "\"replaced\":";
        extra += c.reason != nullptr ? json_string(c.reason) : json_string(shown(replaced_by));
    }
    if (!extra.empty()) {
        out += ",{";
        out += extra;
        out += '}';
    }
    out += ']';
}

std::string pictures_text(std::size_t count) {
    return number(count) + (count == 1 ? " picture" : " pictures");
}

// Refused pictures count in the total as well: five cards, two of them with a reason, give "5
// pictures, 2 not written".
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
    out += page_script_hash;
    out += "'; base-uri 'none'; form-action 'none'\">\n<title>" + title + "</title>\n<style>\n";
    out += page_style;
    out += "</style>\n</head>\n<body>\n<header>\n<h1>" + title +
           "</h1>\n"
           "<div id=\"filter\"></div>\n</header>\n"
           "<noscript><p>The cards are made by the page's script, which does not run here: the "
           "pictures are the files beside this page.</p></noscript>\n";
    if (sections.size() < 2)
        return;
    out += std::string("<nav>\n<details") +
           (sections.size() <= contents_open_up_to ? " open" : "") +
           "><summary>Contents: " + number(sections.size()) + " archives</summary>\n<ol>\n";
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
    out += "</ol>\n</details>\n</nav>\n";
}

// For each card, the path of the later section that writes a file of its name, or "".
std::vector<std::vector<std::string_view>> replacements(std::span<const page_section> sections,
                                                        name_fold fold) {
    std::unordered_map<std::string, std::size_t> last_writer;
    for (std::size_t s = 0; s < sections.size(); ++s)
        for (const page_card &c : sections[s].cards)
            if (c.reason == nullptr)
                last_writer[folded(c.name, fold)] = s;
    std::vector<std::vector<std::string_view>> out(sections.size());
    for (std::size_t s = 0; s < sections.size(); ++s)
        for (const page_card &c : sections[s].cards) {
            auto it = last_writer.find(folded(c.name, fold));
            bool replaced = c.reason == nullptr && it != last_writer.end() && it->second > s;
            out[s].push_back(replaced ? sections[it->second].path : std::string_view());
        }
    return out;
}

} // namespace

const char *html_page_style() {
    return page_style;
}

std::string html_text(std::string_view text) {
    std::string out;
    add_escaped(out, text);
    return out;
}

// Percent-encodes byte by byte, so "a b" becomes "a%20b" and a UTF-8 letter becomes one group for
// each of its bytes. A slash, colon, question mark or number sign is encoded too, which keeps the
// whole name one relative path segment.
std::string url_name(std::string_view name) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : name) {
        // Where char is signed, a byte from 0x80 up would be negative and c >> 4 would index
        // outside hex.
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

std::string script_safe(std::string_view json) {
    // "<" stands only inside strings, where \u003C is the same character.
    std::string safe;
    safe.reserve(json.size());
    for (char ch : json)
        if (ch == '<')
            safe += "\\u003C";
        else
            safe += ch;
    return safe;
}

std::string section_index(std::span<const page_card> cards) {
    std::string out = "[";
    for (std::size_t k = 0; k < cards.size(); ++k) {
        if (k > 0)
            out += ",";
        add_card_entry(out, cards[k], std::string_view());
    }
    return out + "]";
}

std::string card_index(std::span<const page_section> sections, name_fold fold) {
    std::vector<std::vector<std::string_view>> replaced = replacements(sections, fold);
    std::string out = "[";
    for (std::size_t s = 0; s < sections.size(); ++s) {
        out += s == 0 ? "\n[" : ",\n[";
        for (std::size_t k = 0; k < sections[s].cards.size(); ++k) {
            if (k > 0)
                out += ",";
            add_card_entry(out, sections[s].cards[k], replaced[s][k]);
        }
        out += "]";
    }
    out += "]";
    return script_safe(out);
}

std::string html_page(std::span<const page_section> sections, name_fold fold) {
    std::size_t pictures = 0;
    for (const page_section &section : sections)
        pictures += section.cards.size();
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
        if (!section.cards.empty())
            out += "<div class=\"chunks\"></div>\n";
        out += "</section>\n";
    }
    // A data block: the browser neither runs it nor lets the policy stop it.
    out += "<script type=\"application/json\" id=\"pictures\">";
    out += card_index(sections, fold);
    out += "</script>\n<script>";
    out += page_script;
    out += "</script>\n</body>\n</html>\n";
    return out;
}
