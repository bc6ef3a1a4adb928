"""Edit fields and the main window's text under a private Xvfb display: pasting what another
program put on the clipboard (xclip owns it), cut and copy read back with xclip, the password
field that gives its text to no one, pastes cut at the first line break and at the limit, an owner
that never answers, INCR transfers, mouse selection in a field (drag, Shift+click, double click,
a drag past the edge that scrolls) and the middle button's PRIMARY paste; in the main window
double and triple clicks and a drag past the bottom edge that scrolls the text. Screenshots go
into the build folder (x11-screenshots/)."""
import os
import shutil
import subprocess
import sys
import time
import unittest
import zipfile

import test_x11_windows as base
import x11_support as xs
from extract_common import TempFolder, expected, files_under, fixture

NAME = "Größe naïve café.txt"

# A program that takes the clipboard and then never reads an event, so never answers a request.
SILENT_OWNER = r"""
import ctypes, ctypes.util, sys
x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
vp, ul = ctypes.c_void_p, ctypes.c_ulong
x.XOpenDisplay.restype = vp
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ul
x.XDefaultRootWindow.argtypes = [vp]
x.XCreateSimpleWindow.restype = ul
x.XCreateSimpleWindow.argtypes = [vp, ul, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                                  ctypes.c_uint, ul, ul]
x.XInternAtom.restype = ul
x.XInternAtom.argtypes = [vp, ctypes.c_char_p, ctypes.c_int]
x.XSetSelectionOwner.argtypes = [vp, ul, ul, ul]
x.XGetSelectionOwner.restype = ul
x.XGetSelectionOwner.argtypes = [vp, ul]
x.XSync.argtypes = [vp, ctypes.c_int]
d = x.XOpenDisplay(None)
w = x.XCreateSimpleWindow(d, x.XDefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0)
clipboard = x.XInternAtom(d, b"CLIPBOARD", 0)
x.XSetSelectionOwner(d, clipboard, w, 0)
x.XSync(d, 0)
print("owner" if x.XGetSelectionOwner(d, clipboard) == w else "not owner", flush=True)
sys.stdin.read()
"""


@unittest.skipIf(shutil.which("xclip") is None, "the clipboard tests need xclip")
class X11EditFieldTest(base.X11Case):
    WINDOW_MANAGER = True  # focus, and keys by XTEST, as on a desktop
    # ---- helpers ---------------------------------------------------------------------------
    def rename_dialog(self, member="report.txt", env=None):
        archive = os.path.join(self.dir, "clash.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr(member, "new\n")
        with open(os.path.join(self.dir, member), "w") as f:
            f.write("old\n")
        self.start(["-.d", "-.c", archive], env=env)
        prompt = self.window_with_control(7, "overwrite prompt")
        self.click(prompt, 1)  # Rename
        return self.window_with_control(210, "rename dialog")

    def text_of(self, top, cid):
        for t in xs.window_tree(self.xvfb):
            if t["id"] == top["id"]:
                return xs.controls(t)[cid][1]
        self.fail("the window is gone")

    def wait_text(self, top, cid, predicate, what, timeout=10):
        end = time.time() + timeout
        text = None
        while time.time() < end:
            text = self.text_of(top, cid)
            if predicate(text):
                return text
            time.sleep(0.05)
        self.fail("%s: the field holds %r" % (what, text[:200] if text else text))

    def keys(self, top, *keys):
        self.tool("xdotool", "key", "--window", str(int(top["id"], 16)), *keys)

    def put(self, which, data):
        subprocess.run(["xclip", "-i", "-selection", which], input=data, env=self.xvfb.env(), timeout=20,
                       check=True)

    def get(self, which):
        return subprocess.run(["xclip", "-o", "-selection", which], env=self.xvfb.env(), capture_output=True,
                              timeout=20).stdout.decode("utf-8")

    def wait_selection(self, which, predicate, what, timeout=10):
        end = time.time() + timeout
        got = None
        while time.time() < end:
            got = self.get(which)
            if predicate(got):
                return got
            time.sleep(0.05)
        self.fail("%s: %s holds %r" % (what, which, got[:200] if got else got))

    def point_in(self, top, cid, x):
        c = xs.controls(top)[cid][2]
        return str(c["ax"] + x), str(c["ay"] + c["h"] // 2)

    def finish_rename(self, top, name):
        self.keys(top, "Return")
        status, _, err = self.finish()
        self.assertEqual(status, 0, err)
        with open(os.path.join(self.dir, name), encoding="utf-8") as f:
            self.assertEqual(f.read(), "new\n")

    # ---- tests -----------------------------------------------------------------------------
    def test_paste_of_another_programs_text_takes_its_first_line(self):
        rename = self.rename_dialog()
        self.put("clipboard", (NAME + "\nsecond line\n").encode("utf-8"))
        self.keys(rename, "ctrl+a", "ctrl+v")
        self.wait_text(rename, 210, lambda t: t == NAME, "the pasted name")
        self.shot(rename, "edit_pasted_utf8")
        self.finish_rename(rename, NAME)

    def test_typed_characters_beyond_ascii_go_in_as_utf8(self):
        rename = self.rename_dialog()
        # Latin-1 keysyms (their Latin-1 bytes must not reach the UTF-8 text) and a keysym that
        # stands for its Unicode code point.
        self.keys(rename, "ctrl+a", "eacute", "udiaeresis", "ssharp", "U263A", "period", "t", "x", "t")
        self.wait_text(rename, 210, lambda t: t == "éüß☺.txt", "the typed name")
        self.finish_rename(rename, "éüß☺.txt")

    def test_keys_go_in_through_the_input_method(self):
        # With the input method of the locale's compose rules, in a UTF-8 locale and in "C": the
        # legacy Cyrillic and Greek keysyms (neither Latin-1 nor Unicode ones), and a dead key
        # that composes with the letter after it.
        for locale in ("C.UTF-8", "C"):
            with self.subTest(locale=locale):
                rename = self.rename_dialog(env=self.xvfb.env(LC_ALL=locale, XMODIFIERS="@im=none"))
                self.keys(rename, "ctrl+a", "Cyrillic_zhe", "Cyrillic_u", "Greek_omega", "dead_acute", "e",
                          "period", "t", "x", "t")
                self.wait_text(rename, 210, lambda t: t == "жуωé.txt", "the typed name")
                self.shot(rename, "edit_input_method")
                self.finish_rename(rename, "жуωé.txt")

    def test_cut_and_copy_reach_other_programs(self):
        rename = self.rename_dialog()
        start = self.text_of(rename, 210)
        self.assertTrue(start.endswith("report.txt"), start)
        # The last four characters, Ctrl+C: the clipboard and the primary selection hold them.
        self.keys(rename, "End", *["shift+Left"] * 4, "ctrl+c")
        self.wait_selection("clipboard", lambda s: s == ".txt", "Ctrl+C")
        self.assertEqual(self.get("primary"), ".txt")
        self.shot(rename, "edit_selected")
        # Shift+Delete cuts them; Ctrl+Insert copies the whole; Shift+Insert pastes at the end.
        self.keys(rename, "shift+Delete")
        self.wait_text(rename, 210, lambda t: t == start[:-4], "after the cut")
        self.put("clipboard", b"elsewhere")
        self.keys(rename, "ctrl+a", "ctrl+Insert")
        self.wait_selection("clipboard", lambda s: s == start[:-4], "Ctrl+Insert")
        self.keys(rename, "End", "shift+Insert")
        self.wait_text(rename, 210, lambda t: t == start[:-4] * 2, "after Shift+Insert")
        # Ctrl+X of all, then typed anew.
        self.keys(rename, "ctrl+a", "ctrl+x")
        self.wait_text(rename, 210, lambda t: t == "", "after Ctrl+X")
        self.assertEqual(self.get("clipboard"), start[:-4] * 2)
        self.tool("xdotool", "type", "--window", str(int(rename["id"], 16)), "cut.md")
        self.finish_rename(rename, "cut.md")

    def test_an_owner_that_never_answers_leaves_the_field_working(self):
        rename = self.rename_dialog()
        owner = subprocess.Popen([sys.executable, "-c", SILENT_OWNER], env=self.xvfb.env(), stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (owner.poll() is None and owner.kill(), owner.wait()))
        self.assertEqual(owner.stdout.readline().strip(), "owner")
        start = self.text_of(rename, 210)
        self.keys(rename, "End", "ctrl+v")
        self.keys(rename, "BackSpace")
        # The paste gives up after its wait; the key behind it is then taken as usual.
        self.wait_text(rename, 210, lambda t: t == start[:-1], "the key after the unanswered paste")
        owner.stdin.close()
        owner.wait(timeout=10)
        self.finish_rename(rename, os.path.basename(start[:-1]))

    def test_a_long_paste_comes_in_pieces_and_stops_at_the_limit(self):
        rename = self.rename_dialog()
        # Three megabytes: xclip hands them over by INCR; the field takes its 4,095 (what the
        # rename answer's buffer holds).
        line = ("abcdefghij" * 300000).encode()
        feeder = subprocess.Popen(["xclip", "-i", "-selection", "clipboard"], stdin=subprocess.PIPE,
                                  env=self.xvfb.env())
        feeder.communicate(line, timeout=60)
        self.keys(rename, "ctrl+a", "ctrl+v")
        text = self.wait_text(rename, 210, lambda t: len(t) > 100, "the long paste", timeout=30)
        self.assertEqual(text, line[:4095].decode())
        self.keys(rename, "ctrl+a")
        self.tool("xdotool", "type", "--window", str(int(rename["id"], 16)), "long.md")
        self.finish_rename(rename, "long.md")

    def test_mouse_selection_in_the_field(self):
        rename = self.rename_dialog("dir-report.txt")
        start = self.text_of(rename, 210)
        field = xs.controls(rename)[210][2]
        # Press at the field's left, drag to where its caret stands after five characters: those
        # five are selected and become the primary selection.
        five = self.caret_x(rename, 5)
        self.tool("xdotool", "mousemove", *self.point_in(rename, 210, 3), "mousedown", "1")
        for x in (five // 3, five * 2 // 3, five):
            self.tool("xdotool", "mousemove", *self.point_in(rename, 210, x))
            time.sleep(0.05)
        self.tool("xdotool", "mouseup", "1")
        self.wait_selection("primary", lambda s: s == start[:5], "the drag")
        self.shot(rename, "edit_drag_selection")
        # Shift+click beyond the text's end takes the selection on to the end.
        self.tool("xdotool", "keydown", "shift")
        self.tool("xdotool", "mousemove", *self.point_in(rename, 210, field["w"] - 4), "click", "1")
        self.tool("xdotool", "keyup", "shift")
        self.wait_selection("primary", lambda s: s == start, "Shift+click")
        # A double click on "report" (between "-" and ".") selects that word.
        self.put("primary", b"x")
        left, right = self.caret_x(rename, len(start) - 10), self.caret_x(rename, len(start) - 4)
        time.sleep(0.6)  # no double click with the click before
        self.tool("xdotool", "mousemove", *self.point_in(rename, 210, (left + right) // 2), "click", "--repeat", "2",
                  "--delay", "80", "1")
        self.wait_selection("primary", lambda s: s == "report", "the double click")
        self.shot(rename, "edit_double_click")
        # The middle button pastes the primary selection where it is pressed: here at the end.
        self.put("primary", b"-2")
        time.sleep(0.6)
        self.tool("xdotool", "mousemove", *self.point_in(rename, 210, field["w"] - 4), "click", "2")
        self.wait_text(rename, 210, lambda t: t == start + "-2", "the middle-button paste")
        self.finish_rename(rename, os.path.basename(start) + "-2")

    def caret_x(self, top, at):
        """Where the field draws its caret after at characters (x in the field): the rightmost
        column that differs between screenshots with the caret there and at the start (the
        caret inverts what it covers, so it is told by the change, not by a colour)."""
        field = xs.controls(top)[210][2]
        columns = range(field["x"] + 2, field["x"] + field["w"] - 2)
        rows = range(field["y"] + 2, field["y"] + field["h"] - 2)

        def view(keys):
            self.keys(top, *keys)
            time.sleep(0.3)
            shot = self.shot(top, "edit_caret")
            return [[xs.pixel(shot, x, y) for y in rows] for x in columns]
        home, there = view(["Home"]), view(["Home"] + ["Right"] * at)
        moved = [x for x, a, b in zip(columns, home, there) if a != b]
        self.assertTrue(moved, "the caret did not move")
        return moved[-1] - field["x"]

    def test_a_drag_past_the_edge_scrolls_the_field(self):
        rename = self.rename_dialog()
        long_name = "-".join("part%02d" % i for i in range(20)) + ".txt"
        self.put("clipboard", long_name.encode())
        self.keys(rename, "ctrl+a", "ctrl+v")
        self.wait_text(rename, 210, lambda t: t == long_name, "the long name")
        self.keys(rename, "Home")
        self.shot(rename, "edit_long_home")
        # From the start to beyond the right edge, held there: the field scrolls on a character
        # at a time until the end has come into view, then stays.
        field = xs.controls(rename)[210][2]
        box = [(x, y) for y in range(field["y"] + 2, field["y"] + field["h"] - 2)
               for x in range(field["x"] + 2, field["x"] + field["w"] - 2)]
        self.tool("xdotool", "mousemove", *self.point_in(rename, 210, 3), "mousedown", "1")
        self.tool("xdotool", "mousemove", *self.point_in(rename, 210, field["w"] // 2))
        self.tool("xdotool", "mousemove", *self.point_in(rename, 210, field["w"] + 30))
        views, end = [], time.time() + 40
        while time.time() < end and (len(views) < 3 or views[-1] != views[-2]):
            time.sleep(0.5)
            shot = self.shot(rename, "edit_drag_scrolled")
            views.append(bytes(v for x, y in box for v in xs.pixel(shot, x, y)))
        self.assertGreater(len(set(views)), 1, "the field never scrolled")
        self.assertEqual(views[-1], views[-2], "the field scrolls on")
        self.tool("xdotool", "mouseup", "1")
        self.wait_selection("primary", lambda s: s == long_name, "the scrolling drag")
        self.finish_rename(rename, long_name)

    def test_the_password_field_gives_nothing_and_takes_a_paste_to_its_limit(self):
        self.start(["-.d", "-.c", fixture("encrypted.zip")])
        prompt = self.window_with_control(4682, "password dialog")
        field = xs.controls(prompt)[4682][2]
        self.tool("xdotool", "mousemove", str(field["ax"] + 5), str(field["ay"] + 5), "click", "1")
        self.put("clipboard", b"P" * 200)
        self.keys(prompt, "ctrl+v")
        # 80 characters: the limit the dialog sets, what the password buffer holds.
        self.wait_text(prompt, 4682, lambda t: t == "*" * 80, "the paste cut at the limit")
        self.put("primary", b"untouched")
        self.keys(prompt, "ctrl+a", "ctrl+c", "ctrl+Insert", "ctrl+x", "shift+Delete")
        time.sleep(0.5)
        self.assertEqual(self.text_of(prompt, 4682), "*" * 80, "cut took the text")
        self.assertEqual(self.get("clipboard"), "P" * 200)
        self.assertEqual(self.get("primary"), "untouched")
        self.shot(prompt, "edit_password_selected")
        # A paste replaces the selection: the right password, then Enter.
        self.put("clipboard", b"secret")
        self.keys(prompt, "ctrl+v")
        self.wait_text(prompt, 4682, lambda t: t == "*" * 6, "the pasted password")
        self.keys(prompt, "Return")
        status, out, err = self.finish()
        self.assertEqual(status, 0, err)
        self.assertNotIn("secret", out + err)
        self.assertEqual(files_under(self.dir), expected("encrypted.zip"))



@unittest.skipIf(shutil.which("xclip") is None, "the selection tests need xclip")
class X11MainWindowSelectionTest(base.X11Case):
    WINDOW_MANAGER = True
    def test_double_and_triple_clicks_and_a_drag_past_the_bottom(self):
        archive = os.path.join(self.dir, "many.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            for i in range(120):
                z.writestr("d/file%03d.txt" % i, "text\n")
        self.start(["-.t", archive])
        main = self.wait_for(lambda t: t["name"] == "Orvane Windows PeelBOX" and t["w"] > 300, "main window")
        time.sleep(0.5)  # the run completes
        window = str(int(main["id"], 16))
        other = TempFolder()  # the same run in a fresh folder, on the console: the window's text
        try:
            console = subprocess.run([os.environ["PEELBOX"], "-.t", archive], cwd=other.path, capture_output=True,
                                     env=dict(os.environ, PEELBOX_UI="console"), timeout=20).stdout.decode()
        finally:
            other.cleanup()
        lines = console.replace("\r\n", "\n").split("\n")
        self.tool("xdotool", "key", "--window", window, "Home")  # the window's own key: the top
        time.sleep(0.3)
        cell, top = 8, main["ay"] + 20 + 8  # the menu bar, then half a row into the first row
        row = [i for i, line in enumerate(lines) if "file003.txt" in line][0]
        column = lines[row].index("file003") + 3

        def get(which):
            return subprocess.run(["xclip", "-o", "-selection", which], env=self.xvfb.env(), capture_output=True,
                                  timeout=20).stdout.decode("utf-8")

        def wait_primary(want, what):
            end = time.time() + 10
            while time.time() < end and get("primary") != want:
                time.sleep(0.05)
            self.assertEqual(get("primary"), want, what)

        at = (str(main["ax"] + column * cell + 3), str(top + row * 16))
        self.tool("xdotool", "mousemove", *at, "click", "--repeat", "2", "--delay", "80", "1")
        wait_primary("file003", "the double click")
        self.shot(main, "main_double_click")
        time.sleep(0.6)
        self.tool("xdotool", "mousemove", *at, "click", "--repeat", "3", "--delay", "80", "1")
        wait_primary(lines[row], "the triple click")
        self.shot(main, "main_triple_click")
        time.sleep(0.6)
        # Pressed on the second row, held below the window: the text scrolls to its end, the
        # selection with it.
        self.tool("xdotool", "mousemove", str(main["ax"] + 2), str(top + 16), "mousedown", "1")
        self.tool("xdotool", "mousemove", str(main["ax"] + 40), str(top + 16 * 5))
        self.tool("xdotool", "mousemove", str(main["ax"] + 40), str(main["ay"] + main["h"] + 30))
        views, end = [], time.time() + 60
        while time.time() < end and (len(views) < 3 or views[-1] != views[-2]):
            time.sleep(0.5)
            views.append(self.shot(main, "main_drag_scrolled")[2])
        self.assertGreater(len(set(views)), 1, "the text never scrolled")
        self.assertEqual(views[-1], views[-2], "the text scrolls on")
        self.tool("xdotool", "mouseup", "1")
        wait_primary("\n".join(lines[1:]), "the scrolling drag")
        # The window's keys are as they were: Home goes back to the top.
        self.tool("xdotool", "key", "--window", window, "Home")
        time.sleep(0.3)
        self.shot(main, "main_after_home")
        xs.send_close(self.xvfb, main["id"])
        status, _, err = self.finish()
        self.assertEqual(status, 0, err)

if __name__ == "__main__":
    unittest.main()
