"""A small ESC/POS decoder for the tests: bytes of a receipt printer or a
customer display into events ("line", text), ("cut",), ("drawer", pin, on,
off), ("barcode", data) followed by ("barcode-dots", width in dots), ("qr",
data), ("raster", width_bytes, rows) and the style commands. Text outside
Chinese mode decodes as GB18030 (the printers' Chinese firmware); inside
FS & ... FS . as GBK. `printed` gives each line with the columns a printer
fills with it: counted from the bytes (one a single byte, two a character of
two or four bytes), times the width of GS !."""


def fixed(n):
    return lambda data, i: (tuple(data[i:i + n]), i + n)


def cut(data, i):
    m = data[i]
    return ((m,) if m in (0, 1, 48, 49) else (m, data[i + 1])), i + (1 if m in (0, 1, 48, 49) else 2)


def barcode(data, i):
    m = data[i]
    if m >= 65:  # GS k m n d1..dn
        n = data[i + 1]
        return (m, bytes(data[i + 2:i + 2 + n])), i + 2 + n
    end = data.index(0, i + 1)  # GS k m d1..dk NUL
    return (m, bytes(data[i + 1:end])), end + 1


def two_d(data, i):  # GS ( k pL pH cn fn ...
    n = data[i] | data[i + 1] << 8
    return (data[i + 2], data[i + 3], bytes(data[i + 4:i + 2 + n])), i + 2 + n


def raster(data, i):  # GS v 0 m xL xH yL yH d...
    w = data[i + 1] | data[i + 2] << 8
    h = data[i + 3] | data[i + 4] << 8
    return (w, h, bytes(data[i + 5:i + 5 + w * h])), i + 5 + w * h


COMMANDS = [
    (b"\x1b@", "init", fixed(0)),
    (b"\x1ba", "align", fixed(1)),
    (b"\x1bE", "bold", fixed(1)),
    (b"\x1bd", "feed", fixed(1)),
    (b"\x1bp", "drawer", fixed(3)),
    (b"\x1d!", "size", fixed(1)),
    (b"\x1dV", "cut", cut),
    (b"\x1dh", "barcode-height", fixed(1)),
    (b"\x1dw", "barcode-width", fixed(1)),
    (b"\x1dH", "barcode-text", fixed(1)),
    (b"\x1dk", "barcode-raw", barcode),
    (b"\x1d(k", "2d", two_d),
    (b"\x1dv0", "raster-raw", raster),
    (b"\x1c&", "chinese-on", fixed(0)),
    (b"\x1c.", "chinese-off", fixed(0)),
    (b"\x10\x04", "status", fixed(1)),
    (b"\x0c", "clear", fixed(0)),
    (b"\x1f$", "cursor", fixed(2)),
]


def code128(raw):
    """GS k 73 data ("{A", "{B", "{C" open a code set; in C a byte is a digit
    pair's value) as text, and the symbol's width in modules."""
    text, subset, symbols, i = "", None, 2, 0  # start and check
    while i < len(raw):
        if raw[i] == 0x7B and raw[i + 1] in b"ABC":
            symbols += subset is not None
            subset = chr(raw[i + 1])
            i += 2
            continue
        if raw[i] == 0x7B:  # "{{" is a "{"
            i += 1
        if subset is None:
            raise ValueError("code 128 data without a code set: %r" % raw)
        text += "%02d" % raw[i] if subset == "C" else chr(raw[i])
        symbols += 1
        i += 1
    return text, symbols * 11 + 13


def text_columns(raw, chinese):
    """Columns a printer gives these text bytes."""
    columns, i = 0, 0
    while i < len(raw):
        if raw[i] < 0x80:
            columns, i = columns + 1, i + 1
        elif not chinese and i + 1 < len(raw) and 0x30 <= raw[i + 1] <= 0x39:
            columns, i = columns + 2, i + 4
        else:
            columns, i = columns + 2, i + 2
    return columns


def decode(data):
    """The events of `data`; raises on a command it does not know."""
    return _decode(data)[0]


def printed(data):
    """(line, columns) for every line of `data`, as lines() gives them."""
    return _decode(data)[1]


def _decode(data):
    events, text, chinese, i = [], bytearray(), False, 0
    width, module, columns, current = 1, 2, [], [0, ""]

    def flush(kind="line"):
        if text or kind == "line":
            decoded = bytes(text).decode("gbk" if chinese else "gb18030")
            events.append((kind, decoded))
            current[0] += text_columns(text, chinese) * width
            current[1] += decoded
            if kind == "line":
                columns.append((current[1], current[0]))
                current[:] = [0, ""]
        text.clear()

    while i < len(data):
        b = data[i]
        if b == 0x0A:
            flush()
            i += 1
            continue
        if b >= 0x20 or b == 0x0D:
            if b != 0x0D:
                text.append(b)
            i += 1
            continue
        for prefix, name, args in COMMANDS:
            if data.startswith(prefix, i):
                flush("text")
                value, i = args(data, i + len(prefix))
                if name == "chinese-on":
                    chinese = True
                elif name == "chinese-off":
                    chinese = False
                elif name == "barcode-raw":
                    if value[0] == 73:
                        code, modules = code128(value[1])
                        events += [("barcode", code), ("barcode-dots", modules * module)]
                    else:
                        events.append(("barcode", value[1].decode()))
                elif name == "2d":
                    if value[:2] == (49, 80):
                        events.append(("qr", value[2][1:].decode()))
                elif name == "raster-raw":
                    events.append(("raster", value[0], value[1]))
                else:
                    if name == "size":
                        width = (value[0] >> 4) + 1
                    elif name == "barcode-width":
                        module = value[0]
                    elif name == "init":
                        width, module = 1, 2
                    events.append((name,) + value)
                break
        else:
            raise ValueError("unknown ESC/POS command at %d: %r" % (i, bytes(data[i:i + 4])))
    if text:
        flush("text")
    return events, columns


def lines(events):
    """The printed lines, with text runs of one line joined."""
    out, current = [], ""
    for e in events:
        if e[0] == "text":
            current += e[1]
        elif e[0] == "line":
            out.append(current + e[1])
            current = ""
    return out
