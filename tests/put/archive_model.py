"""An archive reader and writer of its own, written from the format's definition alone.

It shares no code with the program: it reads archives to check what `ar2bmp --put` wrote, and
writes random archives for it to edit. Layouts (little-endian, records on 2048-byte sectors):

  container     "ar0", 1 byte, item count N (16 bits), 2 bytes, N + 1 table entries of
                4 bytes (24-bit offset from the container's start, 1 byte); entry N is the
                container's length. Items starting with 0x90 are compressed pictures.
  compressed    0x90 0x00 (0x00 tested only at a record start), 2 bytes, depth (8 = 16
                colours at 4 bits, else 256 at 8 bits), 3 bytes, palette block, pixel block.
  16-bit        0x10 0x00, 14 bytes, width, height (16 bits each), width * height colours.
  raw frame     anything else: 320 x 224 colours, no header.

  block         size (24 bits), 5 bytes, w and h (16 bits each, pixel blocks), then either
                stored content up to the size, or 0x43, 1 byte, stride D (16 bits), stream
                length L (24 bits), 1 byte, L bytes of operations. A block's length is
                rounded up to a multiple of 4.
"""

import random

SECTOR = 2048
RAW_WIDTH, RAW_HEIGHT = 320, 224
RAW_SIZE = RAW_WIDTH * RAW_HEIGHT * 2
OPCODES = {0xD0, 0xD2, 0xD3, 0xD4, 0xD6, 0xD7, 0xD8, 0xE2, 0xE3, 0xE6}


def u8(data, pos):
    return data[pos] if 0 <= pos < len(data) else 0


def u16(data, pos):
    return u8(data, pos) | u8(data, pos + 1) << 8


def u24(data, pos):
    return u16(data, pos) | u8(data, pos + 2) << 16


def round4(n):
    return (n + 3) & ~3


def next_record(off, length):
    return (off + max(length, 1) + SECTOR - 1) & ~(SECTOR - 1)


# --- Reading ----------------------------------------------------------------------------


def decode_block(data, src):
    """The block at src: (header and content, length)."""
    out = bytearray(data[src:src + 12].ljust(12, b"\0"))
    if u8(data, src + 12) != 0x43:
        size = u24(data, src)
        out += data[src + 12:src + size]
        return out, round4(size)
    stride = u16(data, src + 14)
    pos = src + 20
    end = pos + u24(data, src + 16)

    def copy(distance, count):
        for _ in range(count):
            out.append(out[len(out) - distance])

    while pos < end:
        op = data[pos]
        args = data[pos + 1:pos + 6]
        if op == 0xD0:
            out.append(args[0]); pos += 2
        elif op == 0xD2:
            out += bytes([args[0]]) * (args[1] + 4); pos += 3
        elif op == 0xD3:
            out += bytes(args[0:2]) * (args[2] + 3); pos += 4
        elif op == 0xD4:
            out += bytes(args[0:3]) * (args[3] + 2); pos += 5
        elif op == 0xD6:
            out += bytes(args[0:4]) * (args[4] + 2); pos += 6
        elif op == 0xD7:
            copy(stride, args[0] + 3); pos += 2
        elif op == 0xD8:
            copy(stride + 1, args[0] + 3); pos += 2
        elif op == 0xE2:
            copy(stride - 1, args[0] + 3); pos += 2
        elif op == 0xE3:
            copy(args[0] + 4, args[1] + 4); pos += 3
        elif op == 0xE6:
            copy(args[0] + 256 * args[1] + 5, args[2] + 5); pos += 4
        else:
            out.append(op); pos += 1
    return out, round4(pos - src)


class Picture:
    def __init__(self, number, kind, offset, width, height, bits, pixels, palette, span):
        self.number, self.kind, self.offset = number, kind, offset
        self.width, self.height, self.bits = width, height, bits
        self.pixels = pixels    # 15-bit words (bits 24) or one index per pixel
        self.palette = palette  # 15-bit words, 16 or 256 of them; [] for bits 24
        self.span = span        # the bytes the picture's record may use: (start, end)

    def shape(self):
        """What a put keeps: a container item may be laid anew inside its container."""
        offset = self.span[0] if self.kind == "container" else self.offset
        return (self.number, self.kind, offset, self.width, self.height, self.bits)


def _compressed(data, number, kind, start, span):
    palette_block, c1 = decode_block(data, start + 8)
    pixel_block, c2 = decode_block(data, start + 8 + c1)
    units, rows = u16(pixel_block, 8), u16(pixel_block, 10)
    content = pixel_block[12:12 + 2 * units * rows]
    sixteen = u8(data, start + 4) == 8
    palette = [u16(palette_block, 12 + 2 * i) for i in range(16 if sixteen else 256)]
    if sixteen:
        pixels = [n for b in content for n in (b & 15, b >> 4)]
    else:
        pixels = list(content)
    width = 4 * units if sixteen else 2 * units
    pic = Picture(number, kind, start, width, rows, 4 if sixteen else 8, pixels, palette, span)
    return pic, 8 + c1 + c2


def read_archive(data):
    """Every picture of an archive, in walk order."""
    pictures = []
    off = 0
    while off < len(data):
        if data[off:off + 3] == b"ar0":
            count = u16(data, off + 4)
            length = u24(data, off + 8 + 4 * count)
            span = (off, next_record(off, length))
            for i in range(count):
                item = off + u24(data, off + 8 + 4 * i)
                if u8(data, item) == 0x90:
                    pic, _ = _compressed(data, len(pictures), "container", item, span)
                    pictures.append(pic)
        elif u8(data, off) == 0x90 and u8(data, off + 1) == 0:
            pic, length = _compressed(data, len(pictures), "compressed", off, None)
            pic.span = (off, min(next_record(off, length), len(data)))
            pictures.append(pic)
        elif u8(data, off) == 0x10 and u8(data, off + 1) == 0:
            width, height = u16(data, off + 16), u16(data, off + 18)
            length = 20 + 2 * width * height
            words = [u16(data, off + 20 + 2 * k) for k in range(width * height)]
            pictures.append(Picture(len(pictures), "16-bit", off, width, height, 24, words, [],
                                    (off + 20, off + length)))
        else:
            length = RAW_SIZE
            words = [u16(data, off + 2 * k) for k in range(RAW_WIDTH * RAW_HEIGHT)]
            pictures.append(Picture(len(pictures), "raw", off, RAW_WIDTH, RAW_HEIGHT, 24, words,
                                    [], (off, off + RAW_SIZE)))
        off = next_record(off, length)
    return pictures


# --- Writing random archives ------------------------------------------------------------


def le(value, size):
    return value.to_bytes(size, "little")


def encode_stream(header, content, stride, rng):
    """A valid operation stream for content, with a random mix of operations."""
    out = bytearray()
    history = bytearray(header)  # the block header's 12 bytes are in the decode buffer too
    i = 0

    def matches(distance, limit):
        n = 0
        while n < limit and i + n < len(content):
            src = len(history) + n - distance
            byte = history[src] if src < len(history) else content[src - len(header)]
            if byte != content[i + n]:
                break
            n += 1
        return n

    while i < len(content):
        b = content[i]
        run = 1
        while i + run < len(content) and content[i + run] == b and run < 259:
            run += 1
        far = 300
        if run >= 4 and rng.random() < 0.8:
            out += bytes([0xD2, b, run - 4])
            step = run
        elif stride >= 2 and len(history) > stride and rng.random() < 0.7 and \
                (n := matches(stride, 258)) >= 3:
            out += bytes([0xD7, n - 3])
            step = n
        elif len(history) >= far and rng.random() < 0.3 and (n := matches(far, 260)) >= 5:
            out += bytes([0xE6, (far - 5) & 255, (far - 5) >> 8, n - 5])
            step = n
        else:
            out += bytes([0xD0, b]) if b in OPCODES else bytes([b])
            step = 1
        history += content[i:i + step]
        i += step
    return bytes(out)


def block(content, rng, w=0, h=0, stride=0):
    """A stored or compressed block of content (never empty), padded to a multiple of 4."""
    stored = rng.random() < 0.35 and content[0] != 0x43
    if stored:
        data = le(12 + len(content), 3) + rng.randbytes(5) + le(w, 2) + le(h, 2) + content
    else:
        head = rng.randbytes(8) + le(w, 2) + le(h, 2)
        stream = encode_stream(head, content, stride, rng)
        data = head + bytes([0x43, rng.randrange(256)]) + le(stride, 2) + le(len(stream), 3) + \
            bytes([rng.randrange(256)]) + stream
    return data + bytes(round4(len(data)) - len(data))


def picture_content(units, rows, colours, rng):
    """Rows with some repetition, as pictures have."""
    row_bytes = 2 * units
    out = bytearray()
    for r in range(rows):
        if r and rng.random() < 0.4:
            out += out[-row_bytes:]
            continue
        row = bytearray()
        while len(row) < row_bytes:
            if colours == 16:
                value = rng.randrange(16) | rng.randrange(16) << 4
            else:
                value = rng.randrange(256)
            row += bytes([value]) * rng.randint(1, 6)
        out += row[:row_bytes]
    return bytes(out)


def compressed_picture(rng, standalone):
    sixteen = rng.random() < 0.5
    units, rows = rng.randint(1, 24), rng.randint(1, 24)
    palette = b"".join(le(rng.randrange(65536), 2) for _ in range(256))
    content = picture_content(units, rows, 16 if sixteen else 256, rng)
    head = bytes([0x90, 0x00 if standalone else rng.randrange(256)]) + rng.randbytes(2) + \
        bytes([8 if sixteen else rng.choice([4, 0, 7, 255])]) + rng.randbytes(3)
    return head + block(palette, rng, stride=rng.choice([0, 2, 32])) + \
        block(content, rng, units, rows, stride=2 * units)


def sixteen_bit_record(rng):
    width, height = rng.randint(0, 30), rng.randint(0, 30)
    words = b"".join(le(rng.randrange(65536), 2) for _ in range(width * height))
    return b"\x10\x00" + rng.randbytes(14) + le(width, 2) + le(height, 2) + words


def raw_frame(rng):
    words = bytearray(rng.randbytes(RAW_SIZE))
    words[0] = rng.choice([0x11, 0x00, 0x7F])  # matches no signature
    return bytes(words)


def container(rng, with_outside=False):
    """A container of pictures and other items, some listed twice. with_outside: the table
    also lists the record that follows the container (an item outside it)."""
    items = []
    for _ in range(rng.randint(1, 4)):
        if rng.random() < 0.25:
            other = bytes([rng.choice([0x00, 0x12, 0x91])]) + rng.randbytes(rng.randint(3, 40))
            items.append(other)
        else:
            items.append(compressed_picture(rng, standalone=False))
    entries = list(range(len(items)))
    if rng.random() < 0.4:
        entries.insert(rng.randrange(len(entries) + 1), rng.randrange(len(items)))
    count = len(entries) + with_outside
    table_size = 8 + 4 * (count + 1)
    offsets, body = [], bytearray()
    for item in items:
        offsets.append(table_size + len(body))
        body += item
        body += bytes(round4(len(body)) - len(body))
    length = table_size + len(body)
    table = [offsets[e] for e in entries]
    if with_outside:
        table.insert(rng.randrange(len(table) + 1), (length + SECTOR - 1) // SECTOR * SECTOR)
    data = b"ar0" + rng.randbytes(1) + le(count, 2) + rng.randbytes(2)
    for value in table + [length]:
        data += le(value, 3) + rng.randbytes(1)
    return data + bytes(body)


def random_archive(seed, kinds=("16-bit", "compressed", "container", "raw", "shared")):
    rng = random.Random(seed)
    records = []
    raw_frames = 0
    for _ in range(rng.randint(3, 7)):
        kind = rng.choice(kinds)
        if kind == "raw" and raw_frames:
            kind = "16-bit"  # one raw frame an archive is enough: they are large
        if kind == "16-bit":
            records.append((sixteen_bit_record(rng), True))
        elif kind == "compressed":
            records.append((compressed_picture(rng, standalone=True), True))
        elif kind == "raw":
            records.append((raw_frame(rng), False))
            raw_frames += 1
        elif kind == "container":
            records.append((container(rng), True))
        else:
            # No slack after this container: its table names the next sector's record.
            records.append((container(rng, with_outside=True), False))
            records.append((compressed_picture(rng, standalone=True), True))
    archive = bytearray()
    for i, (record, slack) in enumerate(records):
        archive += record
        last = i == len(records) - 1
        if last and rng.random() < 0.5:
            break  # the last record need not fill its sector
        gap = -len(archive) % SECTOR
        if slack and gap and rng.random() < 0.5:
            archive += rng.randbytes(gap)  # bytes after a record that nothing reads
        archive += bytes(-len(archive) % SECTOR)
    return bytes(archive)
