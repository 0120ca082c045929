"""Archive._repr_html_ and Picture._repr_html_: the cards of the program's index page, with
the pictures inline as PNG."""

import base64
import io
import json
import re
from html.parser import HTMLParser

from PIL import Image

import ar2bmp
from ar2bmp import _html
from conftest import archives_in

FACTS = ("name", "kind", "size", "bits", "offset", "used", "room", "reason")


class Cards(HTMLParser):
    """The text of each card's facts, and its image's attributes."""

    def __init__(self, page):
        super().__init__(convert_charrefs=True)
        self.cards, self.headings, self._open, self._in_h2 = [], [], [], False
        self.feed(page)

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "li" and attrs.get("class") == "card":
            self.cards.append({"number": attrs["data-number"]})
        elif tag == "h2":
            self._in_h2 = True
            self.headings.append("")
        elif tag == "img" and self.cards:
            self.cards[-1]["img"] = attrs
        if tag in ("span", "a", "div"):
            cls = attrs.get("class")
            self._open.append(cls if cls in FACTS else None)

    def handle_endtag(self, tag):
        if tag == "h2":
            self._in_h2 = False
        elif tag in ("span", "a", "div") and self._open:
            self._open.pop()

    def handle_data(self, data):
        if self._in_h2:
            self.headings[-1] += data
        for cls in self._open:
            if cls is not None:
                self.cards[-1][cls] = self.cards[-1].get(cls, "") + data


def facts(card):
    return {k: v for k, v in card.items() if k in FACTS or k == "number"}


def page_cards(page):
    """The facts of the cards the program's page makes from its index of pictures, as its
    script writes them: [number, name, kind, width, height, bits, offset, used, room, extra]."""
    found = re.search(r'<script type="application/json" id="pictures">(.*?)</script>', page,
                      re.S)
    cards = []
    for c in json.loads(found.group(1))[0]:
        extra = c[9] if len(c) > 9 else {}
        card = {"number": str(c[0]), "name": c[1], "kind": c[2], "size": f"{c[3]} \u00d7 {c[4]}",
                "bits": f"{c[5]} bits", "offset": f"{c[6]} (0x{c[6]:X})"}
        if c[2] in ("compressed", "container"):
            card["used"], card["room"] = str(c[7]), str(c[8])
        if "reason" in extra:
            card["reason"] = "not written: " + extra["reason"]
        cards.append(card)
    return cards


def test_the_cards_of_the_programs_page(runner, fixtures, tmp_path):
    for path in archives_in(fixtures):
        out = tmp_path / ("page-" + path.name)
        done = runner.run("--html", "-o", out, path)
        assert done.returncode == 0, done.stderr
        page = (out / "index.html").read_text("utf-8")
        archive = ar2bmp.open(path)
        ours = Cards(archive._repr_html_())
        assert [facts(c) for c in ours.cards] == page_cards(page), path.name
        assert ours.headings == Cards(page).headings == [str(path)]


def test_pictures_inline_at_their_size(fixtures):
    archive = ar2bmp.open(fixtures / "KINDS.ARC")
    for picture in archive:
        card = Cards(picture._repr_html_()).cards
        assert len(card) == 1
        img = card[0].get("img")
        if picture.refused or not picture.width or not picture.height:
            assert img is None
            continue
        prefix = "data:image/png;base64,"
        assert img["src"].startswith(prefix)
        shown = Image.open(io.BytesIO(base64.b64decode(img["src"][len(prefix):])))
        assert shown.size == (picture.width, picture.height)
        assert shown.convert("RGB").tobytes() == picture.to_pil().convert("RGB").tobytes()
        width, height, up = _html.thumb(picture.width, picture.height)
        assert (int(img["width"]), int(img["height"])) == (width, height)
        assert ("class" in img) == up
        assert img["loading"] == "lazy"


def test_refused_and_empty_pictures(fixtures):
    archive = ar2bmp.open(fixtures / "EDGES.AR2")
    cards = Cards(archive._repr_html_()).cards
    assert [c.get("reason") for c in cards] == [None] * 4 + [
        "not written: 16-bit picture larger than the pixel buffer"]
    assert [("img" in c) for c in cards] == [False, False, False, True, False]
    assert "empty picture" in archive[0]._repr_html_()


def test_hostile_and_broken_names_stay_text(fixtures):
    data = (fixtures / "SAMPLE.ARC").read_bytes()
    for name, shown in ((b"<img src=x onerror=alert(1)>.ARC", "<img src=x onerror=alert(1)>"),
                        (b"Q\xff\xe7\x94&.ARC", "Q\ufffd\ufffd\ufffd&")):
        archive = ar2bmp.open_bytes(data, name)
        page = archive._repr_html_()
        assert "<img src=x" not in page
        assert not re.search(r"<(?!/?(style|div|section|h2|p|ul|li|span|img)\b)", page)
        cards = Cards(page)
        assert cards.headings == [shown + ".ARC"]
        assert cards.cards[0]["name"] == shown + "00.BMP"


def test_many_pictures_are_cut_short():
    records = b"".join(b"\x10\x00" + bytes(14) + b"\x01\x00\x01\x00\x1f\x00" + bytes(2026)
                       for _ in range(_html.MAX_CARDS + 5))
    archive = ar2bmp.open_bytes(records, "MANY.ARC")
    page = archive._repr_html_()
    assert page.count('<li class="card"') == _html.MAX_CARDS
    assert f"{_html.MAX_CARDS + 5} pictures; the first {_html.MAX_CARDS} shown" in page
