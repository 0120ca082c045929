"""The cards of the program's index page (ar2bmp --html), for notebooks: Archive._repr_html_
and Picture._repr_html_ show the same cards, each picture inline as PNG data.

Names and paths are shown as the page shows them: HTML-escaped, with every byte that is not
part of valid UTF-8, and every control character but tab and line feed, as U+FFFD.
"""

import base64
import os
from typing import TYPE_CHECKING, Iterable, List, Optional, Tuple, Union

if TYPE_CHECKING:
    from ._archive import Archive, Picture

THUMB_BOX = 192
"""The box a card shows its picture in, in CSS pixels, as on the program's page."""

MAX_CARDS = 200
"""An archive shows at most this many cards inline (each holds its picture's PNG): index or
slice the archive to see others."""

_STYLE = """<style>
.ar2bmp-page { font: 14px/1.4 system-ui, sans-serif; }
.ar2bmp-page h2 { font-size: 16px; margin: 8px 0 4px; overflow-wrap: anywhere; }
.ar2bmp-page .cards { display: grid; grid-template-columns: repeat(auto-fill, 210px);
  gap: 8px; list-style: none; margin: 8px 0 0; padding: 0; }
.ar2bmp-page .card { box-sizing: border-box; width: 210px; min-height: 300px; padding: 8px;
  font-size: 13px; border: 1px solid #8888; border-radius: 4px; overflow-wrap: anywhere; }
.ar2bmp-page .card > * { display: block; }
.ar2bmp-page .card > .box { display: flex; width: 192px; height: 192px; margin-bottom: 6px;
  align-items: center; justify-content: center; white-space: normal; text-align: center;
  color: #888;
  background: repeating-conic-gradient(#8882 0 25%, #0000 0 50%) 0 0 / 16px 16px; }
.ar2bmp-page .box img { display: block; }
.ar2bmp-page .box img.up { image-rendering: pixelated; }
.ar2bmp-page .box .reason { color: #c33; }
.ar2bmp-page .name { font-weight: 600; }
</style>
"""

_ESCAPES = {"&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;"}


def _utf8_or_replacement(data: bytes) -> str:
    """data decoded, each byte that belongs to no valid UTF-8 sequence as U+FFFD."""
    parts: List[str] = []
    while data:
        try:
            parts.append(data.decode("utf-8"))
            break
        except UnicodeDecodeError as e:
            parts.append(data[:e.start].decode("utf-8"))
            parts.append("\ufffd")
            data = data[e.start + 1:]
    return "".join(parts)


def text(value: Union[str, bytes]) -> str:
    """A name or path as HTML text (str names hold bytes that are not UTF-8 as surrogate
    escapes, as os.fsdecode gives them)."""
    data = value if isinstance(value, bytes) else value.encode("utf-8", "surrogateescape")
    shown = _utf8_or_replacement(data)
    return "".join(_ESCAPES.get(c, "\ufffd" if (c < " " and c not in "\t\n") or c == "\x7f"
                                else c) for c in shown)


def thumb(width: int, height: int) -> Tuple[int, int, bool]:
    """The size a picture is shown at, and whether it is scaled up: by the largest whole
    factor that fits the box, or down to fit it; (0, 0, False) for an empty picture."""
    if width == 0 or height == 0:
        return 0, 0, False
    longer = max(width, height)
    if longer <= THUMB_BOX:
        factor = THUMB_BOX // longer
        return width * factor, height * factor, factor > 1
    return (max(1, (width * THUMB_BOX + longer // 2) // longer),
            max(1, (height * THUMB_BOX + longer // 2) // longer), False)


def _box(picture: "Picture") -> str:
    if picture.reason is not None:
        return (f'<div class="box"><span class="reason">not written: {text(picture.reason)}'
                "</span></div>\n")
    width, height, up = thumb(picture.width, picture.height)
    if width == 0:
        return '<div class="box">empty picture</div>\n'
    png = base64.b64encode(picture.png_bytes()).decode("ascii")
    scaled = ' class="up"' if up else ""
    return (f'<div class="box"><img{scaled} src="data:image/png;base64,{png}" '
            f'width="{width}" height="{height}" '
            f'alt="{text(picture.name)}" loading="lazy" decoding="async"></div>\n')


def card(picture: "Picture") -> str:
    """One picture's card, as the program's page has it, its picture inline."""
    name = text(picture.name)
    out = (f'<li class="card" data-number="{picture.number}" data-name="{name}">\n'
           + _box(picture)
           + f'<span class="name" title="{name}">{name}</span>\n'
           f'<span><span class="kind">{picture.kind}</span> &middot; <span class="size">'
           f"{picture.width} &times; {picture.height}</span> &middot; "
           f'<span class="bits">{picture.bits} bits</span></span>\n'
           f'<span>offset <span class="offset">{picture.offset} (0x{picture.offset:X})'
           "</span></span>\n")
    if picture.kind in ("container", "compressed"):
        out += ('<span title="the bytes its record uses, and the room it has where it lies">'
                f'uses <span class="used">{picture.used}</span> of <span class="room">'
                f"{picture.room}</span> bytes</span>\n")
    return out + "</li>\n"


def _cards(pictures: Iterable["Picture"]) -> str:
    return '<ul class="cards">\n' + "".join(card(p) for p in pictures) + "</ul>\n"


def picture_html(picture: "Picture") -> str:
    """Picture._repr_html_: its card."""
    return _STYLE + '<div class="ar2bmp-page">\n' + _cards([picture]) + "</div>\n"


def archive_html(archive: "Archive") -> str:
    """Archive._repr_html_: a section as the program's page has it, headed by the archive's
    path (or name), with the cards of its first MAX_CARDS pictures."""
    where: Optional[Union[str, bytes]] = archive.path if archive.path is not None else archive.name
    heading = text(os.fspath(where)) if where is not None else "archive"
    pictures = list(archive)
    refused = sum(p.reason is not None for p in pictures)
    summary = f"{len(pictures)} picture{'' if len(pictures) == 1 else 's'}"
    if refused:
        summary += f", {refused} not written"
    if len(pictures) > MAX_CARDS:
        summary += f"; the first {MAX_CARDS} shown (index or slice the archive for others)"
    return (_STYLE + '<div class="ar2bmp-page">\n'
            f'<section class="archive">\n<h2>{heading}</h2>\n<p class="summary">{summary}</p>\n'
            + (_cards(pictures[:MAX_CARDS]) if pictures else "") + "</section>\n</div>\n")
