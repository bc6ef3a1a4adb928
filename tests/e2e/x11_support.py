"""Helpers of the x11 window tests: a private Xvfb display (started on a free number, stopped by
its pid), xdotool input, the window tree read with xwininfo, and screenshots taken with xwd and
written as PNG files (the xwd image decoded here, so no image tool is needed)."""

import os
import re
import shutil
import struct
import subprocess
import time
import zlib


def missing_tools():
    return [t for t in ("Xvfb", "xdotool", "xwininfo", "xwd", "xprop") if shutil.which(t) is None]


def x11_built(build_dir):
    cache = os.path.join(build_dir or "", "CMakeCache.txt")
    try:
        with open(cache, encoding="utf-8", errors="replace") as f:
            return "PEELBOX_X11_BUILT:INTERNAL=ON" in f.read()
    except OSError:
        return False


class Xvfb:
    """An Xvfb server on the first free display number from 91 on."""

    def __init__(self, width=1024, height=768, dpi=96):
        self.proc = None
        self.window_manager = None
        for number in range(91, 140):
            if os.path.exists("/tmp/.X11-unix/X%d" % number) or os.path.exists("/tmp/.X%d-lock" % number):
                continue
            proc = subprocess.Popen(["Xvfb", ":%d" % number, "-screen", "0", "%dx%dx24" % (width, height),
                                     "-dpi", str(dpi), "-noreset", "-nolisten", "tcp"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.display = ":%d" % number
            for _ in range(100):
                if proc.poll() is not None:
                    break
                if os.path.exists("/tmp/.X11-unix/X%d" % number):
                    self.proc = proc
                    return
                time.sleep(0.05)
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        raise RuntimeError("could not start Xvfb")

    def env(self, **extra):
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        env["PEELBOX_UI"] = "x11"
        env.update(extra)
        return env

    def start_window_manager(self):
        """openbox on this display (a desktop's reparenting window manager); False without one."""
        if shutil.which("openbox") is None:
            return False
        self.window_manager = subprocess.Popen(["openbox"], env=self.env(), stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL)
        end = time.time() + 5
        while time.time() < end:
            if "_NET_SUPPORTING_WM_CHECK(WINDOW)" in run_tool(self, "xprop", "-root").stdout:
                return True
            time.sleep(0.05)
        return True

    def set_resources(self, text):
        """X resources of the display (Xft.dpi and the like): the root's RESOURCE_MANAGER, as xrdb
        would load them."""
        run_tool(self, "xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER", text)

    def stop(self):
        if self.window_manager is not None and self.window_manager.poll() is None:
            self.window_manager.terminate()
            self.window_manager.wait()
        self.window_manager = None
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None


def run_tool(xvfb, *args):
    return subprocess.run(list(args), env=xvfb.env(), capture_output=True, text=True, timeout=20)


LINE = re.compile(r'^(\s*)(0x[0-9a-f]+) (?:"((?:[^"\\]|\\.)*)"|\(has no name\)):?.*?(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)')


def window_tree(xvfb):
    """Top-level windows and their controls: dicts with id, name, w, h, x, y (relative), ax, ay
    (absolute), depth and children. Control names are "CLASS#id:text"."""
    out = run_tool(xvfb, "xwininfo", "-root", "-tree").stdout
    # Names with newlines span lines: join continuation lines onto their window line.
    lines, current = [], None
    for raw in out.splitlines():
        if re.match(r'^\s*0x[0-9a-f]+ ', raw):
            if current is not None:
                lines.append(current)
            current = raw
        elif current is not None and not current.rstrip().endswith(tuple("0123456789")):
            current += "\n" + raw
        else:
            if current is not None:
                lines.append(current)
            current = None
    if current is not None:
        lines.append(current)
    tops, stack = [], []
    for line in lines:
        m = LINE.match(line.replace("\n", "\\n"))
        if not m:
            continue
        depth = len(m.group(1))
        node = {"id": m.group(2), "name": (m.group(3) or "").replace("\\n", "\n"), "w": int(m.group(4)),
                "h": int(m.group(5)), "x": int(m.group(6)), "y": int(m.group(7)), "ax": int(m.group(8)),
                "ay": int(m.group(9)), "depth": depth, "children": []}
        while stack and stack[-1]["depth"] >= depth:
            stack.pop()
        if stack:
            stack[-1]["children"].append(node)
        else:
            tops.append(node)
        stack.append(node)
    # A reparenting window manager puts each client into a frame of its own (nameless): the
    # clients are the first named windows under the root's nameless children.
    clients = []

    def collect(nodes):
        for n in nodes:
            if n["name"]:
                clients.append(n)
            else:
                collect(n["children"])
    collect(tops)
    return clients


def controls(top):
    """The controls of a top-level window keyed by id: (class, text, node)."""
    found = {}
    for c in top["children"]:
        m = re.match(r"^([A-Z]+)#(-?\d+):(.*)$", c["name"], re.S)
        if m:
            found[int(m.group(2))] = (m.group(1), m.group(3), c)
    return found


def screenshot(xvfb, window_id, path):
    """Saves a window (None: the whole screen) as PNG; returns (width, height, rgb bytes). A part of
    a window that another covers comes out as the server has it, which may be black (a window
    manager's frame of another depth): the whole screen shows what the user sees."""
    which = ["-root"] if window_id is None else ["-id", window_id]
    raw = subprocess.run(["xwd", "-silent"] + which, env=xvfb.env(), capture_output=True, timeout=20).stdout
    width, height, rgb = decode_xwd(raw)
    write_png(path, width, height, rgb)
    return width, height, rgb


def decode_xwd(data):
    header_size = struct.unpack(">I", data[0:4])[0]
    fields = struct.unpack(">25I", data[0:100])
    width, height = fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    ncolors = fields[19]
    offset = header_size + ncolors * 12
    if bits_per_pixel != 32:
        raise ValueError("xwd image of %d bits per pixel" % bits_per_pixel)
    rgb = bytearray(width * height * 3)
    for y in range(height):
        row = data[offset + y * bytes_per_line: offset + y * bytes_per_line + width * 4]
        out = y * width * 3
        if byte_order == 0:  # LSB first: B G R X
            rgb[out:out + width * 3:3] = row[2::4]
            rgb[out + 1:out + width * 3:3] = row[1::4]
            rgb[out + 2:out + width * 3:3] = row[0::4]
        else:  # X R G B
            rgb[out:out + width * 3:3] = row[1::4]
            rgb[out + 1:out + width * 3:3] = row[2::4]
            rgb[out + 2:out + width * 3:3] = row[3::4]
    return width, height, bytes(rgb)


def write_png(path, width, height, rgb):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    rows = b"".join(b"\0" + rgb[y * width * 3:(y + 1) * width * 3] for y in range(height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))


def read_png(path):
    """(width, height, [ARGB ints]) of an 8-bit RGBA or RGB PNG, not interlaced (the icons)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(path + " is no PNG")
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour not in (2, 6) or interlace:
                raise ValueError("%s: PNG of depth %d, colour type %d" % (path, depth, colour))
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    channels = 4 if colour == 6 else 3
    raw, stride = zlib.decompress(idat), width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):  # the five filters, each against the left, upper, upper-left bytes
            left = line[i - channels] if i >= channels else 0
            up, corner = previous[i], previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append(line)
        previous = line
    pixels = []
    for line in rows:
        for x in range(width):
            r, g, b = line[x * channels:x * channels + 3]
            a = line[x * channels + 3] if channels == 4 else 255
            pixels.append(a << 24 | r << 16 | g << 8 | b)
    return width, height, pixels


def over_white(argb):
    """An ARGB pixel as it shows on white."""
    a = (argb >> 24) / 255.0
    return tuple(int(((argb >> s) & 0xFF) * a + 255 * (1 - a) + 0.5) for s in (16, 8, 0))


def pixel(shot, x, y):
    width, height, rgb = shot
    i = (y * width + x) * 3
    return tuple(rgb[i:i + 3])


def release_keys(xvfb):
    """Lets go of every key the server holds down; returns their keycodes. xdotool sends a key to
    the window that has the focus through XTEST, as a real key, and to any other by XSendEvent;
    it chooses for the press and again for the release, so a key whose press closed the focused
    window (Return on a dialog) is released to no one and stays down, repeating into whatever
    window has the focus next."""
    import ctypes
    import ctypes.util
    x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XQueryKeymap.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    display = x.XOpenDisplay(xvfb.display.encode())
    if not display:
        raise RuntimeError("cannot open " + xvfb.display)
    try:
        keymap = ctypes.create_string_buffer(32)
        x.XQueryKeymap(display, keymap)
        down = [i * 8 + bit for i, byte in enumerate(keymap.raw) for bit in range(8) if byte & (1 << bit)]
        for code in down:
            xtst.XTestFakeKeyEvent(display, code, 0, 0)
        x.XSync(display, 0)
        return down
    finally:
        x.XCloseDisplay(display)


def send_close(xvfb, window_id):
    """The window manager's close button: a WM_DELETE_WINDOW client message to the window,
    sent through the X library in-process (Xvfb runs no window manager)."""
    import ctypes
    import ctypes.util
    lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    lib.XOpenDisplay.restype = ctypes.c_void_p
    lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    lib.XInternAtom.restype = ctypes.c_ulong
    lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    lib.XFlush.argtypes = [ctypes.c_void_p]
    lib.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    display = lib.XOpenDisplay(xvfb.display.encode())
    if not display:
        raise RuntimeError("cannot open " + xvfb.display)
    try:
        event = Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = int(window_id, 16)
        event.xclient.message_type = lib.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = lib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        lib.XSendEvent(display, int(window_id, 16), 0, 0, ctypes.byref(event))
        lib.XFlush(display)
    finally:
        lib.XCloseDisplay(display)


def drop_file(xvfb, target_id, path, timeout=5.0):
    """A file manager's drop of one file on a window, by the XDND exchange: Enter, Position,
    Drop, then the text/uri-list the target asks for, then its Finished."""
    import ctypes
    import ctypes.util
    import urllib.parse
    lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    vp, ul = ctypes.c_void_p, ctypes.c_ulong
    lib.XOpenDisplay.restype = vp
    lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    lib.XInternAtom.restype = ul
    lib.XInternAtom.argtypes = [vp, ctypes.c_char_p, ctypes.c_int]
    lib.XDefaultRootWindow.restype = ul
    lib.XDefaultRootWindow.argtypes = [vp]
    lib.XCreateSimpleWindow.restype = ul
    lib.XCreateSimpleWindow.argtypes = [vp, ul, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                                        ctypes.c_uint, ul, ul]
    lib.XSetSelectionOwner.argtypes = [vp, ul, ul, ul]
    lib.XSendEvent.argtypes = [vp, ul, ctypes.c_int, ctypes.c_long, vp]
    lib.XChangeProperty.argtypes = [vp, ul, ul, ul, ctypes.c_int, ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
    lib.XPending.argtypes = [vp]
    lib.XNextEvent.argtypes = [vp, vp]
    lib.XFlush.argtypes = [vp]
    lib.XDestroyWindow.argtypes = [vp, ul]
    lib.XCloseDisplay.argtypes = [vp]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ul), ("send_event", ctypes.c_int), ("display", vp),
                    ("window", ul), ("message_type", ul), ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class SelectionRequest(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ul), ("send_event", ctypes.c_int), ("display", vp),
                    ("owner", ul), ("requestor", ul), ("selection", ul), ("target", ul), ("property", ul),
                    ("time", ul)]

    class Selection(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ul), ("send_event", ctypes.c_int), ("display", vp),
                    ("requestor", ul), ("selection", ul), ("target", ul), ("property", ul), ("time", ul)]

    class Event(ctypes.Union):
        _fields_ = [("type", ctypes.c_int), ("xclient", ClientMessage), ("xselectionrequest", SelectionRequest),
                    ("xselection", Selection), ("pad", ctypes.c_long * 24)]

    display = lib.XOpenDisplay(xvfb.display.encode())
    if not display:
        raise RuntimeError("cannot open " + xvfb.display)
    atom = lambda name: lib.XInternAtom(display, name.encode(), 0)
    target = int(target_id, 16)
    try:
        source = lib.XCreateSimpleWindow(display, lib.XDefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0)
        lib.XSetSelectionOwner(display, atom("XdndSelection"), source, 0)
        uri_list = atom("text/uri-list")

        def send(kind, *data):
            e = Event()
            e.xclient.type = 33
            e.xclient.window = target
            e.xclient.message_type = atom(kind)
            e.xclient.format = 32
            e.xclient.data[0] = source
            for i, d in enumerate(data):
                e.xclient.data[i + 1] = d
            lib.XSendEvent(display, target, 0, 0, ctypes.byref(e))
            lib.XFlush(display)

        send("XdndEnter", 5 << 24, uri_list)
        send("XdndPosition", 0, (10 << 16) | 10, 0, atom("XdndActionCopy"))
        send("XdndDrop", 0, 0)
        body = ("file://" + urllib.parse.quote(path) + "\r\n").encode()
        finished = False
        end = time.time() + timeout
        while time.time() < end and not finished:
            if lib.XPending(display) == 0:
                time.sleep(0.02)
                continue
            e = Event()
            lib.XNextEvent(display, ctypes.byref(e))
            if e.type == 30:  # SelectionRequest: write the list where the target asked
                r = e.xselectionrequest
                lib.XChangeProperty(display, r.requestor, r.property, r.target, 8, 0, body, len(body))
                reply = Event()
                reply.xselection.type = 31  # SelectionNotify
                reply.xselection.requestor = r.requestor
                reply.xselection.selection = r.selection
                reply.xselection.target = r.target
                reply.xselection.property = r.property
                reply.xselection.time = r.time
                lib.XSendEvent(display, r.requestor, 0, 0, ctypes.byref(reply))
                lib.XFlush(display)
            elif e.type == 33 and e.xclient.message_type == atom("XdndFinished"):
                finished = True
        lib.XDestroyWindow(display, source)
        return finished
    finally:
        lib.XCloseDisplay(display)


class XftReference:
    """A window of our own on the display, white, with a line of UTF-8 text drawn by Xft directly
    (one character per cell, as a fixed-font text window places them), for comparing pixels with
    what peelbox drew. close() takes it away."""

    def __init__(self, xvfb, text, font="monospace:pixelsize=13:antialias=True", cell=(8, 16)):
        import ctypes
        import ctypes.util
        vp, ul = ctypes.c_void_p, ctypes.c_ulong
        self.x = x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        xft = ctypes.CDLL(ctypes.util.find_library("Xft") or "libXft.so.2")
        x.XOpenDisplay.restype = vp
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ul
        x.XDefaultRootWindow.argtypes = [vp]
        x.XDefaultVisual.restype = vp
        x.XDefaultVisual.argtypes = [vp, ctypes.c_int]
        x.XDefaultColormap.restype = ul
        x.XDefaultColormap.argtypes = [vp, ctypes.c_int]
        x.XCreateSimpleWindow.restype = ul
        x.XCreateSimpleWindow.argtypes = [vp, ul, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                                          ctypes.c_uint, ul, ul]
        x.XStoreName.argtypes = [vp, ul, ctypes.c_char_p]
        x.XMapRaised.argtypes = [vp, ul]
        x.XSync.argtypes = [vp, ctypes.c_int]
        x.XDestroyWindow.argtypes = [vp, ul]
        x.XCloseDisplay.argtypes = [vp]

        class Font(ctypes.Structure):
            _fields_ = [("ascent", ctypes.c_int), ("descent", ctypes.c_int), ("height", ctypes.c_int),
                        ("max_advance_width", ctypes.c_int)]

        class Colour(ctypes.Structure):
            _fields_ = [("pixel", ul), ("red", ctypes.c_ushort), ("green", ctypes.c_ushort),
                        ("blue", ctypes.c_ushort), ("alpha", ctypes.c_ushort)]
        xft.XftFontOpenName.restype = ctypes.POINTER(Font)
        xft.XftFontOpenName.argtypes = [vp, ctypes.c_int, ctypes.c_char_p]
        xft.XftDrawCreate.restype = vp
        xft.XftDrawCreate.argtypes = [vp, ul, vp, ul]
        xft.XftDrawStringUtf8.argtypes = [vp, ctypes.POINTER(Colour), ctypes.POINTER(Font), ctypes.c_int,
                                          ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
        xft.XftDrawDestroy.argtypes = [vp]
        self.display = x.XOpenDisplay(xvfb.display.encode())
        width, height = cell[0] * (len(text) + 2), cell[1] * 2
        self.window = x.XCreateSimpleWindow(self.display, x.XDefaultRootWindow(self.display), 0, 0, width, height,
                                            0, 0, 0xFFFFFF)
        x.XStoreName(self.display, self.window, b"xft-reference")
        x.XMapRaised(self.display, self.window)
        x.XSync(self.display, 0)
        time.sleep(0.5)
        font = xft.XftFontOpenName(self.display, 0, font.encode())
        draw = xft.XftDrawCreate(self.display, self.window, x.XDefaultVisual(self.display, 0),
                                 x.XDefaultColormap(self.display, 0))
        black = Colour(0, 0, 0, 0, 0xFFFF)
        a, d = font.contents.ascent, font.contents.descent
        baseline = int((cell[1] - (a + d)) / 2) + a
        for i, ch in enumerate(text):
            b = ch.encode("utf-8")
            xft.XftDrawStringUtf8(draw, ctypes.byref(black), font, i * cell[0], baseline, b, len(b))
        x.XSync(self.display, 0)
        xft.XftDrawDestroy(draw)
        self.id = "0x%x" % self.window

    def close(self):
        self.x.XDestroyWindow(self.display, self.window)
        self.x.XCloseDisplay(self.display)
