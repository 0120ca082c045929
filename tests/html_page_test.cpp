// The index page's writer on its own: escaping, links, thumbnail sizes, and the page's
// sections and cards.
#include "driver/html_page.h"

#include <cctype>
#include <gtest/gtest.h>

namespace {

// Checks the page writer from its smallest parts up: escaping of text, encoding of links, then
// whole pages and their card index built from hand-made sections. The later tests share card,
// which fills in fixed facts so that the expected index can be spelled out, and count, which shows
// that a piece of markup occurs exactly as often as it should.
TEST(HtmlPage, TextIsEscapedAndNotUtf8BecomesReplacement) {
    struct row {
        std::string in, out;
    };
    // Each bad byte gets its own replacement character, so the two bytes of the cut sequence give
    // two. Tab and newline are kept, while 0x01, 0x7F and a carriage return are replaced. The
    // controls row is split into several literals because a hex escape runs on: "\x01b" would be
    // the single byte 0x1B.
    const row rows[] = {
        {"TITLE00.BMP", "TITLE00.BMP"},
        {"<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;"},
        {"a&b\"c'd", "a&amp;b&quot;c&#39;d"},
        {"\xE7\x94\xBB\xE5\x83\x8F", "\xE7\x94\xBB\xE5\x83\x8F"}, // valid UTF-8 stays
        {"Q\xFF.ARC", "Q\xEF\xBF\xBD.ARC"},                       // a stray byte
        {"\xE7\x94", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // a cut sequence
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // an overlong form
        {"a\x01"
         "b\x7F"
         "c\rd",
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"
         "c\xEF\xBF\xBD"
         "d"}, // controls
        {"tab\there\nline", "tab\there\nline"},
    };
    for (const row &r : rows)
        EXPECT_EQ(html_text(r.in), r.out) << r.in;
}

TEST(HtmlPage, LinksArePercentEncoded) {
    EXPECT_EQ(url_name("TITLE0A.BMP"), "TITLE0A.BMP");
    // The percent sign is encoded as well, so "d%e" becomes "d%25e" and decodes back to the same
    // name.
    EXPECT_EQ(url_name("a b#c?d%e.PNG"), "a%20b%23c%3Fd%25e.PNG");
    // No scheme can form: the colon is encoded.
    EXPECT_EQ(url_name("javascript:alert(1)00.BMP"), "javascript%3Aalert%281%2900.BMP");
    // These could end an attribute or open a tag or an entity, so the result can stand in a quoted
    // link as it is.
    EXPECT_EQ(url_name("<\"'>&"), "%3C%22%27%3E%26");
    EXPECT_EQ(url_name("\xE7\x94\xBB\xFF"), "%E7%94%BB%FF"); // the file's own bytes
}

// The expected index strings below depend on these values: card 0 is at offset 0 and card 1 at
// 2048, both 8 x 2 with 588 of 2048 bytes used. A null reason means that the picture was written.
page_card card(std::string name, int number, const char *reason = nullptr) {
    page_card c;
    c.name = std::move(name);
    c.number = number;
    c.kind = ar2bmp::picture_kind::compressed;
    c.offset = 2048 * static_cast<std::size_t>(number);
    c.width = 8;
    c.height = 2;
    c.bits = 4;
    c.used = 588;
    c.room = 2048;
    c.reason = reason;
    return c;
}

// The search goes on one character after the start of a match, so overlapping matches count too:
// "aa" is found twice in "aaa".
std::size_t count(const std::string &text, const std::string &what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(HtmlPage, SectionsAndCardsInOrderWithEveryFact) {
    std::vector<page_card> first = {card("T00.PNG", 0), card("T01.PNG", 1, "too large")};
    // The byte 0xFF tells the two forms of a name apart: the shown name has the replacement
    // character, the link keeps the byte as %FF.
    std::vector<page_card> hostile = {card("<b>00.PNG", 0), card("</script>\xFF 01.PNG", 1)};
    std::vector<page_section> sections = {{"data/T.ARC", first},
                                          {"data/<b>.ARC", hostile},
                                          {"data/BIG.ARC", {}, "larger than 2867200 bytes"}};
    std::string page = html_page(sections);
    // With position 0, rfind can match at the start only.
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    std::size_t t = page.find("<h2>data/T.ARC</h2>"), b = page.find("<h2>data/&lt;b&gt;.ARC</h2>"),
                big = page.find("<h2>data/BIG.ARC</h2>");
    // npos is the largest value, so a missing last heading would pass the order checks below;
    // these assertions stop the test first.
    ASSERT_NE(t, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    ASSERT_NE(big, std::string::npos);
    EXPECT_LT(t, b);
    EXPECT_LT(b, big);
    EXPECT_NE(page.find("skipped: larger than 2867200 bytes"), std::string::npos);
    EXPECT_NE(page.find("2 pictures, 1 not written"), std::string::npos);
    // The contents, open while short: each path isolated from the text after it, a skipped
    // archive said so.
    EXPECT_NE(page.find("<details open><summary>Contents: 3 archives</summary>"),
              std::string::npos);
    EXPECT_NE(page.find("<li><a href=\"#archive-1\"><bdi>data/T.ARC</bdi></a> (2 pictures, 1 "
                        "not written)</li>"),
              std::string::npos);
    EXPECT_NE(page.find("<li><a href=\"#archive-3\"><bdi>data/BIG.ARC</bdi></a> (skipped)</li>"),
              std::string::npos);
    // The cards' index: every fact of each picture, the reason of the refused one; a name that
    // is not its own link carries the link, with the file's own bytes.
    EXPECT_EQ(
        card_index(sections),
        "[\n[[0,\"T00.PNG\",\"compressed\",8,2,4,0,588,2048],"
        "[1,\"T01.PNG\",\"compressed\",8,2,4,2048,588,2048,{\"reason\":\"too large\"}]],\n"
        "[[0,\"\\u003Cb>00.PNG\",\"compressed\",8,2,4,0,588,2048,{\"link\":\"%3Cb%3E00.PNG\"}],"
        "[1,\"\\u003C/script>\xEF\xBF\xBD 01.PNG\",\"compressed\",8,2,4,2048,588,2048,"
        "{\"link\":\"%3C%2Fscript%3E%FF%2001.PNG\"}]],\n[]]");
    EXPECT_NE(page.find(card_index(sections)), std::string::npos);
    // Hostile names stay text: no markup of a name, no end of the index's element.
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_EQ(count(page, "</script>"), 2u);
    // Three sections but two containers for cards: the skipped archive gets none.
    EXPECT_EQ(count(page, "<div class=\"chunks\"></div>"), 2u);
    // Nothing outside the page itself.
    EXPECT_EQ(page.find("http:"), std::string::npos);
    EXPECT_EQ(page.find("https:"), std::string::npos);
}

TEST(HtmlPage, ALongContentsListStartsFolded) {
    std::vector<std::string> paths;
    for (int i = 0; i < 14; ++i)
        paths.push_back("A" + std::to_string(i) + ".ARC");
    std::vector<page_section> sections;
    for (std::size_t n = 1; n <= paths.size(); ++n) {
        // The list grows by one archive a round: one archive has no contents list, 2 to 12 have an
        // open one, and 13 and 14 a folded one.
        sections.push_back({paths[n - 1], {}});
        std::string page = html_page(sections);
        EXPECT_EQ(count(page, "<nav>"), n >= 2 ? 1u : 0u) << n;
        EXPECT_EQ(count(page, "<details open>"), n >= 2 && n <= 12 ? 1u : 0u) << n;
    }
}

TEST(HtmlPage, AFileReplacedByALaterArchiveIsNotShownAsTheEarlierOnes) {
    std::vector<page_card> ar2 = {card("A00.BMP", 0), card("A01.BMP", 1)};
    std::vector<page_card> arc = {card("a00.BMP", 0)};
    std::vector<page_section> sections = {{"A.AR2", ar2}, {"a.arc", arc}};
    name_fold upper = [](const std::string &name) {
        std::string out = name;
        // toupper is undefined for negative values other than EOF, and a plain char above 0x7F may
        // be negative, hence the cast to unsigned char.
        for (char &c : out)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return out;
    };
    for (bool ignore_case : {false, true}) {
        // Without a fold "A00.BMP" and "a00.BMP" are two files and nothing is replaced; folded,
        // both are "A00.BMP" and the later archive takes the file.
        std::string index = card_index(sections, ignore_case ? upper : nullptr);
        EXPECT_EQ(count(index, "{\"replaced\":\"a.arc\"}"), ignore_case ? 1u : 0u);
        // A card with nothing to add closes right after its room; the replaced one goes on with an
        // object.
        EXPECT_NE(index.find("[0,\"A00.BMP\",\"compressed\",8,2,4,0,588,2048" +
                             std::string(ignore_case ? ",{" : "]")),
                  std::string::npos);
        // The only object in the index is the one on A00, so A01 and the later archive's own card
        // carry no mark.
        EXPECT_EQ(count(index, "{"), ignore_case ? 1u : 0u);
    }
}

} // namespace
