// The studio's page: the --html page's style and card script, and the studio's own script,
// which builds the sections from the index the page carries (as the --html page does: no
// request and no parse of the larger listing before the first cards are made) and adds to
// every card what the studio does.
// Every text of a name or path is set by the scripts as text, never as markup; the server's
// Content-Security-Policy lets the page run only the scripts it serves itself.
#include "page_script.h"
#include "studio_script.h"

#include "driver/html_page.h"
#include "driver/serve.h"

#include <string>

// The studio's own additions to the page's style: the tools of a card, the pending mark and
// the side-by-side view.
const char studio_style[] =
    ".card { min-height: 360px; }\n"
    ".card.pending { outline: 3px solid #d80; }\n"
    ".card.dragging { outline: 3px dashed #38f; }\n"
    ".tools { display: flex; flex-wrap: wrap; gap: 4px; margin-top: 4px; }\n"
    ".tools button, .tools label { font: inherit; font-size: 12px; }\n"
    ".tools input[type=file] { position: absolute; width: 1px; height: 1px; opacity: 0; }\n"
    ".tools label:focus-within { outline: 2px solid #38f; }\n"
    ".tools label.choose { border: 1px solid #888; border-radius: 3px; padding: 0 6px;\n"
    "  cursor: pointer; }\n"
    ".box.pair { gap: 4px; }\n"
    ".box.pair img { image-rendering: pixelated; outline: 1px solid #8886; }\n"
    ".pair-caption { color: #888; font-size: 12px; }\n"
    ".verdict { margin-top: 4px; }\n"
    ".verdict.refused { color: #c33; }\n"
    ".verdict.accepted { color: #282; }\n"
    ".archive-tools { display: flex; gap: 8px; align-items: center; }\n"
    "#compare { position: fixed; inset: 0; background: #000c; display: flex;\n"
    "  flex-direction: column; align-items: center; justify-content: center; gap: 12px;\n"
    "  color: #fff; z-index: 10; }\n"
    "#compare .pair { display: flex; gap: 16px; align-items: flex-start; }\n"
    "#compare figure { margin: 0; text-align: center; }\n"
    "#compare img { image-rendering: pixelated; background:\n"
    "  repeating-conic-gradient(#8884 0 25%, #0000 0 50%) 0 0 / 16px 16px; }\n"
    "#status { min-height: 1.4em; }\n";

std::string studio_page(const std::string &token, const std::string &index) {
    // The token is 64 hexadecimal digits: nothing in it needs escaping.
    std::string query = "?token=" + token;
    return std::string("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, "
                       "initial-scale=1\">\n<title>ar2bmp studio</title>\n<style>\n") +
           html_page_style() + studio_style + "</style>\n</head>\n<body data-token=\"" + token +
           "\">\n<header>\n<h1>ar2bmp studio</h1>\n<div id=\"filter\"></div>\n"
           "<p id=\"status\" role=\"status\" aria-live=\"polite\">Reading the archives…</p>\n"
           "<button type=\"button\" id=\"stop\">Stop the studio</button>\n</header>\n"
           "<nav id=\"contents\"></nav>\n<main id=\"archives\"></main>\n"
           // A data block: the browser neither runs it nor lets the policy stop it.
           "<script type=\"application/json\" id=\"studio-index\">" +
           index + "</script>\n<script src=\"/page.js" + query +
           "\"></script>\n<script src=\"/studio.js" + query + "\"></script>\n</body>\n</html>\n";
}

extern const char *const studio_scripts[2][2] = {{"/page.js", page_script},
                                                 {"/studio.js", studio_script}};
