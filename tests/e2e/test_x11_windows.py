"""The x11 backend under a private Xvfb display, driven with xdotool: the progress dialog and
the main window laid out by their dialog units, the texts of their controls, the bar's colour
(highlight while a run waits at the overwrite prompt, the button face after), View and the File
menu's Exit, the overwrite prompt's buttons, a typed password. Screenshots of every window go
into the build folder (x11-screenshots/) for review. Skipped when Xvfb or xdotool is missing or
the build has no x11 backend."""
import os
import re
import shutil
import subprocess
import time
import unittest
import zipfile

import x11_support as xs
from extract_common import TempFolder, expected, files_under, fixture

BUILD = os.environ.get("PEELBOX_BUILD_DIR", "")
SHOTS = os.path.join(BUILD or ".", "x11-screenshots")
RESOURCES = os.path.join(os.environ.get("PEELBOX_TESTS_DIR", ""), "..", "resources")
HIGHLIGHT, BUTTON_FACE = (0, 0, 128), (192, 192, 192)


def alive(pid):
    """A process that runs (an ended one waiting to be reaped counts as ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def dialog_templates(file_name="window_resources.cpp"):
    """Dialog id (or name) -> (width, height, {control id: (class, x, y, cx, cy)}) in dialog units."""
    with open(os.path.join(RESOURCES, file_name), encoding="utf-8") as f:
        source = f.read()
    arrays = {}
    for name, body in re.findall(r"const DialogItemTemplate (\w+)\[\] = \{(.*?)\n\};", source, re.S):
        items = {}
        for cls, cid, x, y, cx, cy in re.findall(
                r'\{"(\w+)",\s*"(?:[^"\\]|\\.)*"(?:\s*"(?:[^"\\]|\\.)*")*,\s*(\d+),\s*[^,]+,\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)\}',
                body):
            items[int(cid)] = (cls, int(x), int(y), int(cx), int(cy))
        arrays[name] = items
    dialogs = {}
    for did, name, cx, cy, items in re.findall(
            r"\{(\d+), (?:nullptr|\"(\w+)\"), \"[^\"]*\", DIALOG_STYLE, \"\w+\", \d+, 0, 0, (\d+), (\d+), (\w+),", source):
        dialogs[name or int(did)] = (int(cx), int(cy), arrays[items])
    return dialogs


MISSING = xs.missing_tools()


@unittest.skipIf(MISSING, "x11 tests need Xvfb, xdotool, xwininfo, xwd and xprop: missing %s" % MISSING)
@unittest.skipUnless(xs.x11_built(BUILD), "peelbox was built without the x11 backend (X11 / Xft headers missing)")
class X11Case(unittest.TestCase):
    """A private display per class: its screen, its X resources, a window manager or none."""
    SCREEN = (1024, 768)
    DPI = 96
    RESOURCES = None
    WINDOW_MANAGER = False

    @classmethod
    def setUpClass(cls):
        cls.xvfb = xs.Xvfb(*cls.SCREEN, dpi=cls.DPI)
        if cls.RESOURCES:
            cls.xvfb.set_resources(cls.RESOURCES)
        if cls.WINDOW_MANAGER and not cls.xvfb.start_window_manager():
            cls.xvfb.stop()
            raise unittest.SkipTest("needs a window manager (openbox)")
        os.makedirs(SHOTS, exist_ok=True)
        cls.templates = dialog_templates()
        cls.templates.update(dialog_templates("exec_window_resources.cpp"))

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.stop()

    def setUp(self):
        self.tmp = TempFolder()
        self.dir = self.tmp.path
        self.proc = None

    def tearDown(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        xs.release_keys(self.xvfb)  # none left down to repeat into the next test's windows
        self.tmp.cleanup()

    # ---- helpers ---------------------------------------------------------------------------
    def start(self, args, program=None, env=None):
        self.proc = subprocess.Popen([program or os.environ["PEELBOX"]] + args, cwd=self.dir,
                                     env=env or self.xvfb.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def finish(self, timeout=20):
        out, err = self.proc.communicate(timeout=timeout)
        xs.release_keys(self.xvfb)  # a key whose press ended the program may be held yet
        return self.proc.returncode, out.decode("latin-1"), err.decode("latin-1")

    def wait_for(self, predicate, what, timeout=10):
        end = time.time() + timeout
        while time.time() < end:
            for top in xs.window_tree(self.xvfb):
                if predicate(top):
                    time.sleep(0.3)  # let the paint reach the screen
                    again = self.settled(top["id"], end)
                    if again is not None:
                        return again
            if self.proc is not None and self.proc.poll() is not None:
                self.fail("peelbox ended (%d) before %s appeared: %s" % (self.proc.returncode, what, self.proc.stderr.read().decode("latin-1")))
            time.sleep(0.1)
        self.fail("no %s within %d s" % (what, timeout))

    def settled(self, window_id, end):
        """The window once shown where it stays: mapped (a window manager maps a window only
        after it has framed and placed it, which may move it) and in the same place on two looks;
        None when it went away."""
        seen = None
        while True:
            again = next((t for t in xs.window_tree(self.xvfb) if t["id"] == window_id), None)
            if again is None:
                return None
            place = (again["ax"], again["ay"], again["w"], again["h"])
            if place == seen or time.time() > end:
                return again
            if "IsViewable" in self.tool("xwininfo", "-id", window_id).stdout:
                seen = place
            time.sleep(0.1)

    def window_with_control(self, control_id, what):
        return self.wait_for(lambda t: control_id in xs.controls(t) and xs.controls(t)[control_id][2]["w"] > 1, what)

    def tool(self, *args):
        return xs.run_tool(self.xvfb, *args)

    def click(self, top, control_id):
        c = xs.controls(top)[control_id][2]
        self.tool("xdotool", "mousemove", str(c["ax"] + c["w"] // 2), str(c["ay"] + c["h"] // 2), "click", "1")

    def shot(self, top, name):
        self.tool("xdotool", "windowraise", str(int(top["id"], 16)))
        time.sleep(0.2)
        return xs.screenshot(self.xvfb, top["id"], os.path.join(SHOTS, name + ".png"))

    def base_units(self, top):
        out = self.tool("xprop", "-id", top["id"], "PEELBOX_DIALOG_BASE").stdout
        m = re.search(r'"(\d+) (\d+)"', out)
        self.assertIsNotNone(m, out)
        return int(m.group(1)), int(m.group(2))

    def assertLaidOut(self, top, dialog_id):
        """Every control of the template sits at its dialog units converted with the dialog font."""
        bx, by = self.base_units(top)
        width, height, items = self.templates[dialog_id]
        self.assertEqual((top["w"], top["h"]), (width * bx // 4, height * by // 8), "dialog %s size" % (dialog_id,))
        found = xs.controls(top)
        for cid, (cls, x, y, cx, cy) in items.items():
            with self.subTest(dialog=dialog_id, control=cid):
                self.assertIn(cid, found)
                kind, _, node = found[cid]
                self.assertEqual(kind, cls)
                self.assertEqual((node["x"], node["y"], node["w"], node["h"]),
                                 (x * bx // 4, y * by // 8, cx * bx // 4, cy * by // 8))

    def inked_rows(self, top, shot, control_id):
        """Which text lines of a static control (dialog font lines from its top) carry ink."""
        n = xs.controls(top)[control_id][2]
        _, by = self.base_units(top)
        rows = []
        for line in range(n["h"] // by):
            y0 = n["y"] + line * by
            rows.append(any(xs.pixel(shot, x, y) != BUTTON_FACE
                            for y in range(y0, y0 + by) for x in range(n["x"], n["x"] + n["w"])))
        return rows

    def assertOneIcon(self, top):
        """_NET_WM_ICON holds the desktop entry's picture (its SVG's rectangles on a 64 grid) at
        several sizes; the rounded corners of the box aside."""
        out = self.tool("xprop", "-id", top["id"], "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON").stdout
        values = [int(v) for v in out.split("=", 1)[1].replace(",", " ").split()]
        sizes, icons, at = [], {}, 0
        while at + 2 <= len(values):
            w, h = values[at], values[at + 1]
            sizes.append(w)
            icons[w] = values[at + 2:at + 2 + w * h]
            at += 2 + w * h
        self.assertEqual(sizes, [16, 24, 32, 48, 64])
        with open(os.path.join(RESOURCES, "desktop", "peelbox.svg"), encoding="utf-8") as f:
            svg = f.read()
        picture = [0] * 64 * 64
        for x, y, w, h, fill in re.findall(
                r'<rect x="(\d+)" y="(\d+)" width="(\d+)" height="(\d+)"(?: rx="\d+")? fill="#([0-9a-f]{6})"', svg):
            for yy in range(int(y), int(y) + int(h)):
                for xx in range(int(x), int(x) + int(w)):
                    picture[yy * 64 + xx] = 0xFF000000 | int(fill, 16)
        corners = {(x, y) for x in list(range(4, 8)) + list(range(56, 60)) for y in list(range(4, 8)) + list(range(56, 60))}
        differ = [(x, y) for y in range(64) for x in range(64)
                  if (x, y) not in corners and icons[64][y * 64 + x] != picture[y * 64 + x]]
        self.assertEqual(differ[:5], [])
        # At every size, the window's icon and the installed PNG (rendered from the SVG) show that
        # picture: on white, each pixel is a colour of the picture's pixels it covers, or a blend
        # of them where it covers an edge (the rounded corners aside).
        sources = {"_NET_WM_ICON": icons}
        if "PEELBOX_PNG_ICONS:INTERNAL=ON" in open(os.path.join(BUILD, "CMakeCache.txt")).read():
            sources["PNG"] = {}
            for side in sizes:
                w, h, png = xs.read_png(os.path.join(BUILD, "icons", "%dx%d" % (side, side), "apps", "peelbox.png"))
                self.assertEqual((w, h), (side, side))
                sources["PNG"][side] = png
        for name, source in sources.items():
            for side in sizes:
                with self.subTest(icon=name, size=side):
                    wrong = []
                    for y in range(side):
                        for x in range(side):
                            cover = [(xx, yy) for yy in range(y * 64 // side, -(-(y + 1) * 64 // side))
                                     for xx in range(x * 64 // side, -(-(x + 1) * 64 // side))]
                            if any(c in corners for c in cover):
                                continue
                            colours = [xs.over_white(picture[yy * 64 + xx]) for xx, yy in cover]
                            shown = xs.over_white(source[side][y * side + x])
                            if any(not min(c[i] for c in colours) - 4 <= shown[i] <= max(c[i] for c in colours) + 4
                                   for i in range(3)):
                                wrong.append((x, y, shown))
                    self.assertEqual(wrong[:5], [])

    def bar_colour(self, top, shot, left):
        bar = xs.controls(top)[1273][2]
        x = bar["x"] + (3 if left else bar["w"] - 4)
        return xs.pixel(shot, x, bar["y"] + bar["h"] // 2)



class HighDpi:
    """A 2560x1600 screen at 192 dpi, given by the X resources as a desktop gives it."""
    SCREEN = (2560, 1600)
    DPI = 192
    RESOURCES = "Xft.dpi:\t192\n"


class X11WindowsTest(X11Case):
    def test_progress_dialog_view_and_exit(self):
        archive = os.path.join(self.dir, "small.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            for i in range(12):
                z.writestr("d/f%02d.txt" % i, "line %d\n" % i * 40)
        self.start(["-.w", "-.d", archive])
        # Completed: the dialog stays (no -.c) with the button-face bar.
        dialog = self.wait_for(lambda t: "Completed" in xs.controls(t).get(1072, ("", "", None))[1], "completed dialog")
        self.assertLaidOut(dialog, 329)
        self.assertIn("_NET_WM_WINDOW_TYPE_DIALOG", self.tool("xprop", "-id", dialog["id"], "_NET_WM_WINDOW_TYPE").stdout)
        texts = {cid: text for cid, (_, text, _) in xs.controls(dialog).items()}
        self.assertEqual(texts[1089], archive)
        self.assertEqual(texts[1072], "Processing Completed")
        self.assertIn("Completed processing", texts[1090])
        shot = self.shot(dialog, "progress_completed")
        self.assertEqual(self.bar_colour(dialog, shot, True), BUTTON_FACE)
        self.assertEqual(self.bar_colour(dialog, shot, False), BUTTON_FACE)
        # View: the dialog goes, the main window shows the run's text.
        self.click(dialog, 130)
        time.sleep(0.5)
        main = self.wait_for(lambda t: t["name"] == "Orvane Windows PeelBOX" and not t["children"] and t["w"] > 300,
                             "main window")
        self.assertFalse([t for t in xs.window_tree(self.xvfb) if 1273 in xs.controls(t)
                          and xs.controls(t)[1273][2]["w"] > 1 and t["id"] == dialog["id"]
                          and self.tool("xwininfo", "-id", t["id"]).stdout.find("IsViewable") >= 0])
        self.shot(main, "main_window")
        # File, Exit from the keyboard.
        self.tool("xdotool", "mousemove", str(main["ax"] + 100), str(main["ay"] + 100))
        self.tool("xdotool", "key", "--window", str(int(main["id"], 16)), "alt+f")
        time.sleep(0.3)
        menu = [t for t in xs.window_tree(self.xvfb) if t["name"] == "menu:File"]
        self.assertTrue(menu, "the File menu did not open")
        xs.screenshot(self.xvfb, menu[0]["id"], os.path.join(SHOTS, "file_menu.png"))
        self.tool("xdotool", "key", "--window", str(int(main["id"], 16)), "x")
        status, out, err = self.finish()
        self.assertEqual(status, 0, err)
        self.assertEqual(out, "")  # nothing on standard output under x11
        self.assertTrue(os.path.isfile(os.path.join(self.dir, "d", "f11.txt")))

    def test_overwrite_prompt_during_run_and_its_buttons(self):
        archive = os.path.join(self.dir, "clash.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as z:
            for i in range(8):
                z.writestr("m%d.txt" % i, "new %d\n" % i)
        with open(os.path.join(self.dir, "m5.txt"), "w") as f:
            f.write("old\n")
        self.start(["-.d", "-.c", archive])
        prompt = self.window_with_control(7, "overwrite prompt")
        self.assertLaidOut(prompt, 307)
        texts = {cid: text for cid, (_, text, _) in xs.controls(prompt).items()}
        self.assertIn("m5.txt", texts[4207])
        self.assertEqual([texts[i] for i in (6, 7, 5, 4, 1, 2)], ["&Yes", "&No", "&All", "N&one", "&Rename", "&Cancel"])
        self.shot(prompt, "overwrite_prompt")
        # The run waits here: its bar shows the done share in the highlight colour on black.
        dialog = [t for t in xs.window_tree(self.xvfb) if 1273 in xs.controls(t)][0]
        self.tool("xdotool", "windowraise", str(int(dialog["id"], 16)))
        time.sleep(0.3)
        shot = xs.screenshot(self.xvfb, dialog["id"], os.path.join(SHOTS, "progress_running.png"))
        self.assertEqual(self.bar_colour(dialog, shot, True), HIGHLIGHT)
        self.assertEqual(self.bar_colour(dialog, shot, False), (0, 0, 0))
        self.assertLaidOut(dialog, 329)
        self.tool("xdotool", "windowraise", str(int(prompt["id"], 16)))
        time.sleep(0.2)
        self.click(prompt, 7)  # No: the old file stays
        status, out, err = self.finish()
        self.assertEqual(status, 0, err)
        with open(os.path.join(self.dir, "m5.txt")) as f:
            self.assertEqual(f.read(), "old\n")
        with open(os.path.join(self.dir, "m7.txt")) as f:
            self.assertEqual(f.read(), "new 7\n")

    def test_long_overwrite_path_wraps_within_the_prompt(self):
        member = "a long folder name/" * 4 + "the member with a long name.txt"
        archive = os.path.join(self.dir, "long.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr(member, "new\n")
        os.makedirs(os.path.dirname(os.path.join(self.dir, member)))
        with open(os.path.join(self.dir, member), "w") as f:
            f.write("old\n")
        self.start(["-.d", "-.c", archive])
        prompt = self.window_with_control(7, "overwrite prompt")
        shot = self.shot(prompt, "overwrite_long_path")
        # Unwrapped, the first paragraph would run out of the control on its first line and the
        # second line (an empty line between the paragraphs) stay blank.
        rows = self.inked_rows(prompt, shot, 4207)
        self.assertEqual(rows[:2], [True, True], rows)
        self.click(prompt, 7)
        status, _, err = self.finish()
        self.assertEqual(status, 0, err)

    def test_focus_rectangle_follows_tab(self):
        archive = os.path.join(self.dir, "clash.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("m.txt", "new\n")
        with open(os.path.join(self.dir, "m.txt"), "w") as f:
            f.write("old\n")
        self.start(["-.d", "-.c", archive])
        prompt = self.window_with_control(7, "overwrite prompt")
        buttons = (6, 7, 5, 4, 1, 2)

        def focused():
            shot = self.shot(prompt, "overwrite_focus")
            found = []
            for cid in buttons:
                n = xs.controls(prompt)[cid][2]
                dots = sum(1 for x in range(n["x"] + 3, n["x"] + n["w"] - 4) if xs.pixel(shot, x, n["y"] + 3) == (0, 0, 0))
                if dots > (n["w"] - 8) // 3:
                    found.append(cid)
            return found
        window = str(int(prompt["id"], 16))
        before = focused()
        self.tool("xdotool", "key", "--window", window, "Tab")
        time.sleep(0.3)
        after = focused()
        self.assertEqual(len(after), 1, after)
        self.assertNotEqual(after, before)
        self.tool("xdotool", "key", "--window", window, "shift+Tab")
        time.sleep(0.3)
        self.assertEqual(focused(), before)
        self.click(prompt, 7)
        status, _, err = self.finish()
        self.assertEqual(status, 0, err)

    def test_caret_and_editing_keys_in_the_rename_field(self):
        archive = os.path.join(self.dir, "clash.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("report.txt", "new\n")
        with open(os.path.join(self.dir, "report.txt"), "w") as f:
            f.write("old\n")
        self.start(["-.d", "-.c", archive])
        prompt = self.window_with_control(7, "overwrite prompt")
        self.click(prompt, 1)  # Rename
        rename = self.window_with_control(210, "rename dialog")
        window = str(int(rename["id"], 16))
        field = xs.controls(rename)[210][2]
        shot = self.shot(rename, "rename_caret")
        # The caret: a black upright line inside the field, the height of a line of text.
        _, by = self.base_units(rename)
        columns = [x for x in range(field["x"] + 2, field["x"] + field["w"] - 2)
                   if sum(1 for y in range(field["y"], field["y"] + field["h"]) if xs.pixel(shot, x, y) == (0, 0, 0)) >= by - 2]
        self.assertTrue(columns, "no caret in the field")
        # "report.txt": End and three BackSpaces "report.", Home and Delete "eport.", two
        # Shift+Right select "ep", typed over "Short.", End and typing "Short.md"; Enter.
        for keys in (["End"], ["BackSpace"] * 3, ["Home"], ["Delete"], ["shift+Right"] * 2):
            self.tool("xdotool", "key", "--window", window, *keys)
        self.tool("xdotool", "type", "--window", window, "Sh")
        self.tool("xdotool", "key", "--window", window, "End")
        self.tool("xdotool", "type", "--window", window, "md")
        time.sleep(0.3)
        typed = [t for t in xs.window_tree(self.xvfb) if t["id"] == rename["id"]][0]
        self.assertEqual(xs.controls(typed)[210][1], os.path.join(self.dir, "Short.md")
                         if xs.controls(rename)[210][1].startswith(self.dir) else "Short.md")
        self.tool("xdotool", "key", "--window", window, "Return")
        status, _, err = self.finish()
        self.assertEqual(status, 0, err)
        with open(os.path.join(self.dir, "Short.md")) as f:
            self.assertEqual(f.read(), "new\n")

    def test_typed_password_opens_the_members(self):
        self.start(["-.d", "-.c", fixture("encrypted.zip")])
        prompt = self.window_with_control(4682, "password dialog")
        self.assertLaidOut(prompt, 299)
        shot = self.shot(prompt, "password_prompt")
        # The sentence wraps at a blank into the second line of its text.
        self.assertEqual(self.inked_rows(prompt, shot, 1089)[:2], [True, True])
        field = xs.controls(prompt)[4682][2]
        self.tool("xdotool", "mousemove", str(field["ax"] + 5), str(field["ay"] + 5), "click", "1")
        self.tool("xdotool", "type", "--delay", "20", "secret")
        time.sleep(0.3)
        typed = [t for t in xs.window_tree(self.xvfb) if t["id"] == prompt["id"]][0]
        self.assertEqual(xs.controls(typed)[4682][1], "******")  # the field shows only masks
        self.shot(typed, "password_typed")
        self.tool("xdotool", "key", "Return")
        status, out, err = self.finish()
        self.assertEqual(status, 0, err)
        self.assertNotIn("secret", out + err)
        self.assertEqual(files_under(self.dir), expected("encrypted.zip"))

    def test_save_buffer_then_the_window_managers_close(self):
        archive = os.path.join(self.dir, "one.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("only.txt", "text\n" * 20)
        self.start(["-.t", archive])
        main = self.wait_for(lambda t: t["name"] == "Orvane Windows PeelBOX" and t["w"] > 300, "main window")
        time.sleep(0.5)  # the run completes
        window = str(int(main["id"], 16))
        self.tool("xdotool", "key", "--window", window, "alt+e")
        time.sleep(0.3)
        self.tool("xdotool", "key", "--window", window, "s")
        save = self.window_with_control(1152, "Save As dialog")
        texts = {cid: text for cid, (_, text, _) in xs.controls(save).items()}
        self.assertEqual(texts[1090], "File &name:")
        self.shot(save, "save_as")
        target = os.path.join(self.dir, "saved.txt")
        field = xs.controls(save)[1152][2]
        self.tool("xdotool", "mousemove", str(field["ax"] + 5), str(field["ay"] + 5), "click", "1")
        self.tool("xdotool", "key", "End")  # the click put the caret at the start
        self.tool("xdotool", "key", "--repeat", str(len(texts[1152]) + 1), "BackSpace")
        self.tool("xdotool", "type", "--delay", "10", target)
        self.tool("xdotool", "key", "Return")
        end = time.time() + 10
        while not os.path.exists(target) and time.time() < end:
            time.sleep(0.1)
        time.sleep(0.3)
        with open(target, "rb") as f:
            saved = f.read()
        self.assertTrue(saved.startswith(b"Orvane Windows PeelBOX\r\n\r\n"), saved[:80])
        self.assertIn(b"only.txt", saved)
        # The window holds the text the console prints for the same run (a fresh folder).
        other = TempFolder()
        try:
            console = subprocess.run([os.environ["PEELBOX"], "-.t", archive], cwd=other.path, capture_output=True,
                                     env=dict(os.environ, PEELBOX_UI="console"), timeout=20).stdout
        finally:
            other.cleanup()
        kept = saved.split(b"\r\n", 2)[2].replace(b"\r\n", b"\n")
        self.assertEqual(kept.rstrip(b"\n"), console.replace(b"\r\n", b"\n").rstrip(b"\n"))
        # The close button: the program ends as after File, Exit.
        xs.send_close(self.xvfb, main["id"])
        status, out, err = self.finish()
        self.assertEqual(status, 0, err)

    def test_dragged_text_is_the_primary_selection_and_ctrl_c_copies_it(self):
        if shutil.which("xclip") is None:
            self.skipTest("needs xclip")
        archive = os.path.join(self.dir, "one.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("only.txt", "text\n" * 3)
        self.start(["-.t", archive])
        main = self.wait_for(lambda t: t["name"] == "Orvane Windows PeelBOX" and t["w"] > 300, "main window")
        time.sleep(0.5)  # the run completes
        window = str(int(main["id"], 16))
        other = TempFolder()  # the same run in a fresh folder, on the console
        try:
            console = subprocess.run([os.environ["PEELBOX"], "-.t", archive], cwd=other.path, capture_output=True,
                                     env=dict(os.environ, PEELBOX_UI="console"), timeout=20).stdout.decode()
        finally:
            other.cleanup()
        lines = console.replace("\r\n", "\n").split("\n")  # the window shows what the console prints
        cell, top = 8, main["ay"] + 20 + 8  # the menu bar, then half a row into the first row

        def drag(from_cell, to_cell):
            (c1, r1), (c2, r2) = from_cell, to_cell
            self.tool("xdotool", "mousemove", str(main["ax"] + c1 * cell + 1), str(top + r1 * 16), "mousedown", "1")
            for step in (1, 2, 3):
                self.tool("xdotool", "mousemove", str(main["ax"] + c1 * cell + (c2 - c1) * cell * step // 3 + 1),
                          str(top + r1 * 16 + (r2 - r1) * 16 * step // 3))
                time.sleep(0.05)
            self.tool("xdotool", "mouseup", "1")
            time.sleep(0.3)

        def selection(which):
            return subprocess.run(["xclip", "-o", "-selection", which], env=self.xvfb.env(), capture_output=True,
                                  timeout=10).stdout.decode("utf-8")
        cases = [  # (from (column, row), to, the text)
            ((0, 0), (7, 0), "Archive"),
            ((4, 2), (9, 0), lines[0][9:] + "\n" + lines[1] + "\n" + lines[2][:4]),  # backwards, over lines
            ((10, 0), (110, 0), lines[0][10:]),  # on past the line's end and the window's
        ]
        for start, end, text in cases:
            with self.subTest(start=start, end=end):
                drag(start, end)
                self.assertEqual(selection("primary"), text)
                if start == (0, 0):
                    self.shot(main, "main_selection")
        # Ctrl+C: the selection goes to the clipboard too; the window's other keys are as before.
        self.tool("xdotool", "key", "--window", window, "ctrl+c")
        time.sleep(0.3)
        self.assertEqual(selection("clipboard"), lines[0][10:])
        # Another program taking PRIMARY does not take the clipboard.
        subprocess.run(["xclip", "-i", "-selection", "primary"], input=b"elsewhere", env=self.xvfb.env(), timeout=10)
        self.assertEqual(selection("primary"), "elsewhere")
        self.assertEqual(selection("clipboard"), lines[0][10:])
        xs.send_close(self.xvfb, main["id"])
        status, out, err = self.finish()
        self.assertEqual(status, 0, err)

    def test_menu_keyboard_walk(self):
        archive = os.path.join(self.dir, "one.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("only.txt", "text\n")
        self.start(["-.t", archive])
        main = self.wait_for(lambda t: t["name"] == "Orvane Windows PeelBOX" and t["w"] > 300, "main window")
        time.sleep(0.5)
        window = str(int(main["id"], 16))

        def open_menu():
            time.sleep(0.3)
            menus = [t["name"] for t in xs.window_tree(self.xvfb) if t["name"].startswith("menu:")]
            self.assertEqual(len(menus), 1, menus)
            return menus[0]
        self.tool("xdotool", "key", "--window", window, "F10")
        self.assertEqual(open_menu(), "menu:File")
        self.tool("xdotool", "key", "--window", window, "Right")
        self.assertEqual(open_menu(), "menu:Edit")
        self.tool("xdotool", "key", "--window", window, "Right")
        self.assertEqual(open_menu(), "menu:Help")
        self.tool("xdotool", "key", "--window", window, "Down")
        menu = [t for t in xs.window_tree(self.xvfb) if t["name"] == "menu:Help"][0]
        shot = xs.screenshot(self.xvfb, menu["id"], os.path.join(SHOTS, "help_menu_walk.png"))
        self.assertIn(HIGHLIGHT, {xs.pixel(shot, x, y) for x in range(menu["w"]) for y in range(menu["h"])})
        self.tool("xdotool", "key", "--window", window, "Left")
        self.assertEqual(open_menu(), "menu:Edit")
        self.tool("xdotool", "key", "--window", window, "Return")  # Save Buffer...
        save = self.window_with_control(1152, "Save As dialog")
        self.tool("xdotool", "key", "--window", str(int(save["id"], 16)), "Escape")
        time.sleep(0.3)
        xs.send_close(self.xvfb, main["id"])
        status, _, err = self.finish()
        self.assertEqual(status, 0, err)

    def test_save_as_browses_folders_and_files(self):
        archive = os.path.join(self.dir, "one.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("only.txt", "text\n")
        os.makedirs(os.path.join(self.dir, "sub", "deeper"))
        with open(os.path.join(self.dir, "sub", "old.txt"), "w") as f:
            f.write("old\n")
        self.start(["-.t", archive])
        main = self.wait_for(lambda t: t["name"] == "Orvane Windows PeelBOX" and t["w"] > 300, "main window")
        time.sleep(0.5)
        window = str(int(main["id"], 16))
        self.tool("xdotool", "key", "--window", window, "alt+e")
        time.sleep(0.3)
        self.tool("xdotool", "key", "--window", window, "s")
        save = self.window_with_control(1120, "Save As dialog")
        # Centred on the screen.
        self.assertLessEqual(abs(save["ax"] + save["w"] // 2 - self.SCREEN[0] // 2), 8, save)
        self.assertLessEqual(abs(save["ay"] + save["h"] // 2 - self.SCREEN[1] // 2), 20, save)
        texts = {cid: text for cid, (_, text, _) in xs.controls(save).items()}
        self.assertEqual(os.path.realpath(texts[1088]), os.path.realpath(self.dir))
        self.shot(save, "save_as_browser")
        listing = xs.controls(save)[1120][2]
        row_height = 14  # the ANSI fixed cell (12 at 96 dpi) and 2
        # Rows: "..", then the folders ("sub"), then the files ("one.zip").

        def on_row(index, clicks):
            self.tool("xdotool", "mousemove", str(listing["ax"] + 20), str(listing["ay"] + index * row_height + 6),
                      "click", "--repeat", str(clicks), "--delay", "60", "1")
            time.sleep(0.4)
            return {cid: text for cid, (_, text, _) in xs.controls(self.window_with_control(1120, "Save As")).items()}
        texts = on_row(1, 2)  # a double click on "sub" enters it
        self.assertEqual(os.path.realpath(texts[1088]), os.path.realpath(os.path.join(self.dir, "sub")))
        texts = on_row(2, 1)  # "..", "deeper", "old.txt": a click on a file names it
        self.assertEqual(texts[1152], "old.txt")
        save = self.window_with_control(1120, "Save As dialog")
        self.shot(save, "save_as_browser_sub")
        field = xs.controls(save)[1152][2]
        self.tool("xdotool", "mousemove", str(field["ax"] + 5), str(field["ay"] + 5), "click", "1")
        self.tool("xdotool", "key", "End")
        self.tool("xdotool", "key", "--repeat", "8", "BackSpace")
        self.tool("xdotool", "type", "--delay", "10", "new.txt")
        self.tool("xdotool", "key", "Return")
        target = os.path.join(self.dir, "sub", "new.txt")
        end = time.time() + 10
        while not os.path.exists(target) and time.time() < end:
            time.sleep(0.1)
        self.assertTrue(os.path.exists(target), os.listdir(os.path.join(self.dir, "sub")))
        xs.send_close(self.xvfb, main["id"])
        status, out, err = self.finish()
        self.assertEqual(status, 0, err)

    def test_save_as_new_folder_and_the_name_label_letter(self):
        main, save = open_save_as(self, "New folder")
        self.assertEqual(xs.controls(save)[1184][1], "New &folder")

        def listing():
            return xs.controls(self.window_with_control(1120, "Save As dialog"))[1120][1].split("\n")
        # "New folder" is taken: the button makes "New folder (2)", listed and selected.
        self.click(save, 1184)
        end = time.time() + 10
        while "[New folder (2)]" not in listing() and time.time() < end:
            time.sleep(0.1)
        self.assertTrue(os.path.isdir(os.path.join(self.dir, "New folder (2)")))
        self.assertEqual(listing()[:4], ["[..]", "[New folder]", "[New folder (2)]", "one.zip"])
        # It is in rename in place (InPlaceRename tests that): Esc keeps the name as made.
        save = self.window_with_control(1185, "the new folder's rename field")
        self.tool("xdotool", "key", "--window", str(int(save["id"], 16)), "Escape")
        save = self.wait_for(lambda t: 1184 in xs.controls(t) and 1185 not in xs.controls(t), "rename field gone")
        shot = self.shot(save, "save_as_new_folder")
        listing_node = xs.controls(save)[1120][2]
        row_height = 14  # as the browsing test: the ANSI fixed cell and 2
        self.assertEqual(xs.pixel(shot, listing_node["x"] + 2, listing_node["y"] + 2 * row_height + 6), HIGHLIGHT,
                         "the new folder's row is not the selected one")
        # Enter in the list enters it; Alt+N (the label "File &name:") goes to the name, all of it
        # selected, so that what is typed replaces it.
        self.tool("xdotool", "key", "--window", str(int(save["id"], 16)), "Return")
        end = time.time() + 10
        while not os.path.realpath(xs.controls(self.window_with_control(1120, "Save As"))[1088][1]).endswith(
                "New folder (2)") and time.time() < end:
            time.sleep(0.1)
        save = self.window_with_control(1184, "Save As dialog")
        window = str(int(save["id"], 16))
        self.tool("xdotool", "key", "--window", window, "Tab")
        self.tool("xdotool", "key", "--window", window, "alt+n")
        self.tool("xdotool", "type", "--window", window, "--delay", "10", "kept.txt")
        time.sleep(0.3)
        typed = self.window_with_control(1184, "Save As dialog")
        self.assertEqual(xs.controls(typed)[1152][1], "kept.txt")
        self.shot(typed, "save_as_name_by_letter")
        self.click(typed, 1)  # Save
        target = os.path.join(self.dir, "New folder (2)", "kept.txt")
        end = time.time() + 10
        while not os.path.exists(target) and time.time() < end:
            time.sleep(0.1)
        self.assertTrue(os.path.exists(target), os.listdir(os.path.join(self.dir, "New folder (2)")))
        xs.send_close(self.xvfb, main["id"])
        status, out, err = self.finish()
        self.assertEqual(status, 0, err)

    def test_dropped_archive_opens_in_a_new_instance(self):
        first, second = os.path.join(self.dir, "first.zip"), os.path.join(self.dir, "second archive.zip")
        for path, member in ((first, "a.txt"), (second, "b.txt")):
            with zipfile.ZipFile(path, "w") as z:
                z.writestr(member, member + "\n")
        self.start(["-.t", first])
        main = self.wait_for(lambda t: t["name"] == "Orvane Windows PeelBOX" and t["w"] > 300, "main window")
        time.sleep(0.5)
        self.assertTrue(xs.drop_file(self.xvfb, main["id"], second), "no XdndFinished from the window")
        # This instance ends; a new one started for the dropped archive extracts it here.
        status, out, err = self.finish()
        self.assertEqual(status, 0, err)
        self.proc = None  # the new instance is not our child: found by its window
        end = time.time() + 10
        while not os.path.exists(os.path.join(self.dir, "b.txt")) and time.time() < end:
            time.sleep(0.1)
        self.assertTrue(os.path.exists(os.path.join(self.dir, "b.txt")))
        # The first instance is gone, so the window now shown is the new one's progress dialog
        # (the server may give it the same id); its close button ends the new instance, whose
        # main window is hidden.
        newer = self.window_with_control(1273, "the new instance's progress dialog")
        m = re.search(r"= (\d+)", self.tool("xprop", "-id", newer["id"], "_NET_WM_PID").stdout)
        self.assertIsNotNone(m, "no _NET_WM_PID on the window")
        pid = int(m.group(1))
        self.addCleanup(lambda: alive(pid) and os.kill(pid, 9))
        time.sleep(0.5)
        xs.send_close(self.xvfb, newer["id"])
        end = time.time() + 10
        while alive(pid) and time.time() < end:
            time.sleep(0.1)
        self.assertFalse(alive(pid), "the new instance stays after its last window closed")

    def test_utf8_names_drawn_as_their_characters(self):
        name = "Größe/naïve café.txt"
        archive = os.path.join(self.dir, "utf8.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr(name, "x\n")  # a name beyond ASCII is stored as UTF-8, flagged so
        self.start(["-.w", "-.t", archive])
        main = self.wait_for(lambda t: t["name"] == "Orvane Windows PeelBOX" and t["w"] > 300, "main window")
        time.sleep(0.5)  # the run completes
        shot = self.shot(main, "utf8_main_window")
        other = TempFolder()
        try:
            console = subprocess.run([os.environ["PEELBOX"], "-.t", archive], cwd=other.path, capture_output=True,
                                     env=dict(os.environ, PEELBOX_UI="console"), timeout=20).stdout
        finally:
            other.cleanup()
        lines = console.decode("utf-8").replace("\r", "").split("\n")
        row = [i for i, line in enumerate(lines) if name in line][0]
        reference = xs.XftReference(self.xvfb, lines[row])
        try:
            drawn = xs.screenshot(self.xvfb, reference.id, os.path.join(SHOTS, "utf8_xft_reference.png"))
        finally:
            reference.close()
        # Row by row of the line's cells: the text window (below its menu bar) and Xft agree.
        top, cell_w, cell_h = 20 + 16 * row, 8, 16
        differ = [(x, y) for y in range(cell_h) for x in range(cell_w * len(lines[row]))
                  if xs.pixel(shot, x, top + y) != xs.pixel(drawn, x, y)]
        self.assertEqual(differ[:10], [], "%d pixels differ" % len(differ))
        xs.send_close(self.xvfb, main["id"])
        status, _, err = self.finish()
        self.assertEqual(status, 0, err)

    def test_about_dialog(self):
        self.start(["-l"])
        about = self.window_with_control(1088, "About dialog")
        self.assertLaidOut(about, 303)
        texts = {cid: text for cid, (_, text, _) in xs.controls(about).items()}
        self.assertEqual(texts[1088], "Orvane Windows PeelBOX")
        self.shot(about, "about")
        self.assertOneIcon(about)
        self.click(about, 1038)  # Help: the help viewer shows the help file
        viewer = self.wait_for(lambda t: t["name"] == "Orvane Windows PeelBOX -- Help", "help viewer")
        self.shot(viewer, "help_viewer")
        self.tool("xdotool", "key", "--window", str(int(viewer["id"], 16)), "Escape")
        end = time.time() + 5
        while any(t["id"] == viewer["id"] for t in xs.window_tree(self.xvfb)) and time.time() < end:
            time.sleep(0.1)
        self.assertFalse(any(t["id"] == viewer["id"] for t in xs.window_tree(self.xvfb)), "Esc left the viewer open")
        # The main window with the usage text stays for the user.
        main = self.wait_for(lambda t: t["name"] == "Orvane Windows PeelBOX" and not t["children"] and t["w"] > 300,
                             "main window")
        self.shot(main, "usage_text")
        xs.send_close(self.xvfb, main["id"])
        status, out, err = self.finish()
        self.assertEqual(status, 0, err)

    def test_f1_opens_help_where_a_help_button_or_the_help_menu_is(self):
        archive = os.path.join(self.dir, "small.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("f.txt", "text\n")
        self.start(["-.w", "-.d", archive])
        dialog = self.wait_for(lambda t: "Completed" in xs.controls(t).get(1072, ("", "", None))[1], "completed dialog")
        viewer_name = "Orvane Windows PeelBOX -- Help"

        def f1(top):
            self.tool("xdotool", "key", "--window", str(int(top["id"], 16)), "F1")

        def close_viewer():
            viewer = self.wait_for(lambda t: t["name"] == viewer_name, "help viewer")
            self.tool("xdotool", "key", "--window", str(int(viewer["id"], 16)), "Escape")
            end = time.time() + 5
            while any(t["name"] == viewer_name for t in xs.window_tree(self.xvfb)) and time.time() < end:
                time.sleep(0.1)
            self.assertFalse(any(t["name"] == viewer_name for t in xs.window_tree(self.xvfb)))
        # The progress dialog: its Help button (the About box); there, its Help button (the viewer).
        f1(dialog)
        about = self.window_with_control(1088, "About dialog")
        f1(about)
        close_viewer()
        # The main window: Help, Contents.
        self.click(dialog, 130)
        main = self.wait_for(lambda t: t["name"] == "Orvane Windows PeelBOX" and not t["children"] and t["w"] > 300,
                             "main window")
        f1(main)
        close_viewer()
        xs.send_close(self.xvfb, main["id"])
        status, out, err = self.finish()
        self.assertEqual(status, 0, err)

    def test_exec_module_windows(self):
        exec_program = os.path.join(os.path.dirname(os.environ["PEELBOX"]), "ovexec32")
        if not os.path.isfile(exec_program):
            self.skipTest("no ovexec32 in this build")
        # Its About dialog (started without a request).
        self.start([], program=exec_program)
        about = self.window_with_control(104, "ovexec32 About dialog")
        self.assertLaidOut(about, "AboutDlg")
        self.assertEqual(xs.controls(about)[104][1], "This is not a stand-alone application.")
        self.shot(about, "exec_about")
        self.tool("xdotool", "key", "--window", str(int(about["id"], 16)), "Return")
        self.finish()
        # Its error box: a program that cannot be found.
        open(os.path.join(self.dir, "doc.txt"), "w").close()
        self.start(["-r" + os.path.join(self.dir, "no-such-program"), os.path.join(self.dir, "doc.txt")],
                   program=exec_program)
        box = self.wait_for(lambda t: any(k == "BUTTON" for k, _, _ in xs.controls(t).values()), "error box")
        self.assertTrue(any(text for cid, (k, text, _) in xs.controls(box).items() if k == "STATIC" and text))
        self.shot(box, "exec_error_box")
        self.tool("xdotool", "key", "--window", str(int(box["id"], 16)), "Return")
        self.finish()


class X11WindowGroupTest(X11Case):
    """Under a window manager, every dialog and box is transient for the nearest owner shown, else
    for the main window, else for the application's group leader; all windows name that leader."""
    WINDOW_MANAGER = True

    def window_property(self, window_id, name):
        """The window id a WINDOW property (or the WM_HINTS group) names, or None."""
        out = self.tool("xprop", "-id", window_id, name).stdout
        m = re.search(r"(?:window id # |group leader: )(0x[0-9a-f]+)", out)
        return int(m.group(1), 16) if m else None

    def assertGrouped(self, top, leader):
        self.assertEqual(self.window_property(top["id"], "WM_CLIENT_LEADER"), leader, top["name"])
        self.assertEqual(self.window_property(top["id"], "WM_HINTS"), leader, top["name"])

    def stacking(self):
        out = self.tool("xprop", "-root", "_NET_CLIENT_LIST_STACKING").stdout
        return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", out)]

    def test_dialogs_without_a_shown_owner_belong_to_the_group(self):
        archive = os.path.join(self.dir, "clash.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("m.txt", "new\n")
        with open(os.path.join(self.dir, "m.txt"), "w") as f:
            f.write("old\n")
        # The main window stays hidden (-.d): the progress dialog and the prompt have no shown owner.
        self.start(["-.d", "-.c", archive])
        prompt = self.window_with_control(7, "overwrite prompt")
        dialog = [t for t in xs.window_tree(self.xvfb) if 1273 in xs.controls(t)][0]
        leader = self.window_property(prompt["id"], "WM_CLIENT_LEADER")
        self.assertIsNotNone(leader, "no WM_CLIENT_LEADER on the prompt")
        self.assertNotIn(leader, (int(prompt["id"], 16), int(dialog["id"], 16)))
        # The leader is the application's: it names itself and our process.
        self.assertEqual(self.window_property("0x%x" % leader, "WM_CLIENT_LEADER"), leader)
        self.assertIn("= %d" % self.proc.pid, self.tool("xprop", "-id", "0x%x" % leader, "_NET_WM_PID").stdout)
        root = int(re.search(r"Window id: (0x[0-9a-f]+)", self.tool("xwininfo", "-root").stdout).group(1), 16)
        for top in (prompt, dialog):
            with self.subTest(window=top["name"]):
                self.assertGrouped(top, leader)
                # Transient for the root: for the whole group, as window managers read it.
                self.assertEqual(self.window_property(top["id"], "WM_TRANSIENT_FOR"), root)
                self.assertIn("_NET_WM_WINDOW_TYPE_DIALOG",
                              self.tool("xprop", "-id", top["id"], "_NET_WM_WINDOW_TYPE").stdout)
        self.shot(prompt, "group_transient_prompt")
        self.click(prompt, 7)
        status, _, err = self.finish()
        self.assertEqual(status, 0, err)

    def test_a_box_without_an_owner_is_transient_for_the_group(self):
        exec_program = os.path.join(os.path.dirname(os.environ["PEELBOX"]), "ovexec32")
        if not os.path.isfile(exec_program):
            self.skipTest("no ovexec32 in this build")
        open(os.path.join(self.dir, "doc.txt"), "w").close()
        # The execution module's error box (a program that cannot be found) has no owner at all.
        self.start(["-r" + os.path.join(self.dir, "no-such-program"), os.path.join(self.dir, "doc.txt")],
                   program=exec_program)
        box = self.wait_for(lambda t: any(k == "BUTTON" for k, _, _ in xs.controls(t).values()), "error box")
        leader = self.window_property(box["id"], "WM_CLIENT_LEADER")
        self.assertIsNotNone(leader)
        self.assertGrouped(box, leader)
        root = int(re.search(r"Window id: (0x[0-9a-f]+)", self.tool("xwininfo", "-root").stdout).group(1), 16)
        self.assertEqual(self.window_property(box["id"], "WM_TRANSIENT_FOR"), root)
        self.click(box, [cid for cid, (k, _, _) in xs.controls(box).items() if k == "BUTTON"][0])
        self.finish()

    def test_a_dialog_of_the_shown_main_window_is_transient_for_it(self):
        archive = os.path.join(self.dir, "one.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("only.txt", "text\n")
        self.start(["-.t", archive])
        main = self.wait_for(lambda t: t["name"] == "Orvane Windows PeelBOX" and t["w"] > 300, "main window")
        time.sleep(0.5)
        window = str(int(main["id"], 16))
        self.tool("xdotool", "key", "--window", window, "alt+e")
        time.sleep(0.3)
        self.tool("xdotool", "key", "--window", window, "s")
        save = self.window_with_control(1152, "Save As dialog")
        leader = self.window_property(main["id"], "WM_CLIENT_LEADER")
        self.assertIsNotNone(leader)
        self.assertGrouped(save, leader)
        self.assertEqual(self.window_property(save["id"], "WM_TRANSIENT_FOR"), int(main["id"], 16))
        self.assertIsNone(self.window_property(main["id"], "WM_TRANSIENT_FOR"))
        # The window manager keeps it with the main window: activating that leaves it above.
        self.tool("xdotool", "windowactivate", "--sync", str(int(main["id"], 16)))
        time.sleep(0.3)
        order = self.stacking()
        self.assertLess(order.index(int(main["id"], 16)), order.index(int(save["id"], 16)), order)
        self.shot(save, "transient_save_as_over_main")
        # A click, not a key: a key that closes the focused window would leave it held down.
        self.click(save, 2)
        self.wait_for(lambda t: t["id"] == main["id"] and not any(1152 in xs.controls(o) for o in xs.window_tree(self.xvfb)),
                      "Save As closed")
        xs.send_close(self.xvfb, main["id"])
        status, _, err = self.finish()
        self.assertEqual(status, 0, err)


class ScreenLayout:
    """The dialogs and the main window on this class's screen: every control at its dialog units
    converted with the dialog font at the display's dpi, the dialog centred on the screen, the
    main window three quarters of it and centred."""
    BASE_AT_LEAST = (5, 12)  # dialog base units at 96 dpi; twice that at 192

    def test_layout_follows_the_screen(self):
        archive = os.path.join(self.dir, "small.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("a.txt", "a\n")
        self.start(["-.d", archive])
        dialog = self.wait_for(lambda t: "Completed" in xs.controls(t).get(1072, ("", "", None))[1], "completed dialog")
        bx, by = self.base_units(dialog)
        self.assertGreaterEqual((bx, by), self.BASE_AT_LEAST)
        self.assertLaidOut(dialog, 329)
        sw, sh = self.SCREEN
        tag = "%dx%d_%d" % (sw, sh, self.DPI)
        self.shot(dialog, "layout_dialog_" + tag)
        # Centred: the window manager's frame may shift it by its border and caption.
        self.assertLessEqual(abs(dialog["ax"] + dialog["w"] // 2 - sw // 2), 16)
        self.assertLessEqual(abs(dialog["ay"] + dialog["h"] // 2 - sh // 2), 40)
        self.tool("xdotool", "key", "--window", str(int(dialog["id"], 16)), "Return")  # Review
        main = self.wait_for(lambda t: t["name"] == "Orvane Windows PeelBOX" and not t["children"] and t["w"] > 300,
                             "main window")
        self.shot(main, "layout_main_" + tag)
        # The X window is the client area with menu bar and scroll bars: the frame is outside.
        self.assertLessEqual(3 * sw // 4 - main["w"], 24)
        self.assertLessEqual(3 * sh // 4 - main["h"], 24 + 40 * self.DPI // 96)
        self.assertLessEqual(abs(main["ax"] + main["w"] // 2 - sw // 2), 16)
        self.assertLessEqual(abs(main["ay"] + main["h"] // 2 - sh // 2), 40)
        xs.send_close(self.xvfb, main["id"])
        status, _, err = self.finish()
        self.assertEqual(status, 0, err)


class Mnemonics:
    """Mnemonic underlines in the dialog font at this class's dpi, and the dialog keyboard: a
    button's letter alone presses it (not while an edit field has the focus, which takes the
    letter), Alt+letter wherever the focus is, a group box's letter moves to the field it labels."""

    def underline(self, shot, node):
        """(left, right, rows) of the underline under a button's label: the lowest inked rows, a
        solid dark run; None when the lowest ink is no such run."""
        inset = 5 * self.DPI // 96
        dark = lambda x, y: max(xs.pixel(shot, x, y)) < 80
        x0, x1 = node["x"] + inset, node["x"] + node["w"] - inset
        rows = [y for y in range(node["y"] + inset, node["y"] + node["h"] - inset)
                if any(dark(x, y) for x in range(x0, x1))]
        ink = [x for x in range(x0, x1) for y in rows if dark(x, y)]
        if not rows:
            return None
        bottom = rows[-1]
        run = [x for x in range(x0, x1) if dark(x, bottom)]
        if not run or run[-1] - run[0] + 1 != len(run):
            return None
        thick = 0
        while bottom - thick in rows and [x for x in range(x0, x1) if dark(x, bottom - thick)] == run:
            thick += 1
        return run[0] - min(ink), run[-1] - min(ink), thick

    def test_underlines_and_letters(self):
        archive = os.path.join(self.dir, "clash.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("R&D notes.txt", "new\n")
            z.writestr("z.txt", "z\n")
        with open(os.path.join(self.dir, "R&D notes.txt"), "w") as f:
            f.write("old\n")
        self.start(["-.d", "-.c", archive])
        prompt = self.window_with_control(7, "overwrite prompt")
        # A name's "&" is shown as it is (the prompt's text takes no mnemonic).
        self.assertIn("R&D notes.txt", xs.controls(prompt)[4207][1])
        shot = self.shot(prompt, "mnemonics_overwrite_%d" % self.DPI)
        found = xs.controls(prompt)
        for cid, first in ((6, True), (7, True), (5, True), (4, False), (1, True), (2, True)):
            with self.subTest(button=found[cid][1]):
                line = self.underline(shot, found[cid][2])
                self.assertIsNotNone(line, "no underline under " + found[cid][1])
                left, right, thick = line
                self.assertEqual(thick, self.DPI // 96)  # a pixel per 96 dpi
                self.assertGreaterEqual(right - left + 1, 3 * self.DPI // 96)  # a character's width
                if first:  # under the first letter
                    self.assertLessEqual(left, 1)
                else:  # "N&one": under the second
                    self.assertGreater(left, 3 * self.DPI // 96)
        # "n" alone: No (the focus is on a button); the old file stays, the run goes on.
        self.tool("xdotool", "key", "--window", str(int(prompt["id"], 16)), "n")
        self.tool("xdotool", "keyup", "n")  # the window went with the key: let it go for sure
        status, _, err = self.finish()
        self.assertEqual(status, 0, err)
        with open(os.path.join(self.dir, "R&D notes.txt")) as f:
            self.assertEqual(f.read(), "old\n")
        self.assertTrue(os.path.isfile(os.path.join(self.dir, "z.txt")))

    def test_letters_in_the_password_dialog(self):
        self.start(["-.d", "-.c", fixture("encrypted.zip")])
        prompt = self.window_with_control(4682, "password dialog")
        window = str(int(prompt["id"], 16))
        shot = self.shot(prompt, "mnemonics_password_%d" % self.DPI)
        self.assertIsNotNone(self.underline(shot, xs.controls(prompt)[1][2]), "no underline under &OK")
        # Away from the field and back by the group box's letter (Alt+P); then the letters typed
        # ("s" of Skip, "c" of Cancel among them) go into the field; Alt+O presses OK.
        self.tool("xdotool", "key", "--window", window, "Tab")
        self.tool("xdotool", "key", "--window", window, "alt+p")
        self.tool("xdotool", "type", "--window", window, "--delay", "20", "secret")
        time.sleep(0.3)
        typed = [t for t in xs.window_tree(self.xvfb) if t["id"] == prompt["id"]][0]
        self.assertEqual(xs.controls(typed)[4682][1], "******")
        self.shot(typed, "mnemonics_password_typed_%d" % self.DPI)
        self.tool("xdotool", "key", "--window", window, "alt+o")
        self.tool("xdotool", "keyup", "alt+o")
        status, out, err = self.finish()
        self.assertEqual(status, 0, err)
        self.assertEqual(files_under(self.dir), expected("encrypted.zip"))


class X11MnemonicsTest(Mnemonics, X11Case):
    pass


class X11MnemonicsHighDpiTest(HighDpi, Mnemonics, X11Case):
    pass


class MenuUnderlines:
    """The menus underline their titles' and items' marked letters as the dialogs do: in the
    label's colour, one pixel thick per 96 dpi, below the letter."""

    def scaled(self, pixels):
        return (pixels * self.DPI + 48) // 96

    def underline_in(self, shot, x0, x1, y0, y1):
        """(left, right, thickness) of the underline among the label's ink in a box, left and
        right from the label's first inked column: the lowest solid run of a letter's width at
        least, with a clear row above it and ink above that; None when there is none."""
        ink = lambda x, y: max(xs.pixel(shot, x, y)) < 160  # black, or the grey of a greyed item
        rows = [y for y in range(y0, y1) if any(ink(x, y) for x in range(x0, x1))]
        if not rows:
            return None
        first = min(x for y in rows for x in range(x0, x1) if ink(x, y))
        for r in reversed(rows):
            run = []
            for x in list(range(x0, x1)) + [None]:
                if x is not None and ink(x, r):
                    run.append(x)
                    continue
                if len(run) >= 3 * self.DPI // 96:
                    a, b = run[0], run[-1]
                    thick = 1
                    while all(ink(xx, r - thick) for xx in range(a, b + 1)):
                        thick += 1
                    gap = r - thick
                    clear = not any(ink(xx, gap) for xx in range(a, b + 1))
                    letter = any(ink(xx, y) for y in range(y0, gap) for xx in range(a, b + 1))
                    if clear and letter:
                        return a - first, b - first, thick
                run = []
        return None

    def assertUnderlined(self, line, what, first=True):
        self.assertIsNotNone(line, "no underline under " + what)
        left, right, thick = line
        self.assertEqual(thick, self.DPI // 96, what)  # a pixel per 96 dpi
        self.assertGreaterEqual(right - left + 1, 3 * self.DPI // 96, what)
        if first:
            self.assertLessEqual(left, 1, what)
        else:  # under a later letter
            self.assertGreater(left, 3 * self.DPI // 96, what)

    def test_menu_titles_and_items_underline_their_letter(self):
        archive = os.path.join(self.dir, "one.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("only.txt", "text\n")
        self.start(["-.t", archive])
        main = self.wait_for(lambda t: t["name"] == "Orvane Windows PeelBOX" and t["w"] > 300, "main window")
        time.sleep(0.5)
        shot = self.shot(main, "menu_bar_%d" % self.DPI)
        # The bar ends at its grey line; its titles are the runs of inked columns above it.
        bar = next(y for y in range(main["h"]) if xs.pixel(shot, main["w"] // 2, y) == (128, 128, 128))
        inked = [x for x in range(main["w"]) if any(max(xs.pixel(shot, x, y)) < 160 for y in range(1, bar - 1))]
        titles = []
        for x in inked:
            if titles and x - titles[-1][1] < self.scaled(5):
                titles[-1][1] = x
            else:
                titles.append([x, x])
        self.assertEqual(len(titles), 3, titles)  # File, Edit, Help
        for (left, right), name in zip(titles, ("File", "Edit", "Help")):
            self.assertUnderlined(self.underline_in(shot, left, right + 1, 1, bar - 1), name)
        # Each title's menu, opened by a click on it: its items in rows from the top, a separator
        # a shorter row; only what the layout puts there is looked at.
        item, separator = self.scaled(20), self.scaled(8)
        menus = {"File": [("Abort", True), None, ("Exit", False)],
                 "Help": [("Contents", True), ("Search for Help on...", True), ("How to Use Help", True), None,
                          ("About", True)]}
        window = str(int(main["id"], 16))
        for (left, right), name in zip(titles, ("File", "Edit", "Help")):
            if name not in menus:
                continue
            self.tool("xdotool", "mousemove", str(main["ax"] + (left + right) // 2), str(main["ay"] + bar // 2),
                      "click", "1")
            popup = self.wait_for(lambda t: t["name"] == "menu:" + name, "the %s menu" % name)
            shot = xs.screenshot(self.xvfb, popup["id"], os.path.join(SHOTS, "menu_%s_%d.png" % (name, self.DPI)))
            y = 2
            for entry in menus[name]:
                if entry is None:
                    y += separator
                    continue
                label, first = entry
                with self.subTest(menu=name, item=label):
                    line = self.underline_in(shot, self.scaled(20) - 2, popup["w"] - 3, y, y + item)
                    self.assertUnderlined(line, label, first)
                y += item
            self.tool("xdotool", "key", "--window", window, "Escape")
            end = time.time() + 5
            while time.time() < end and any(t["name"].startswith("menu:") for t in xs.window_tree(self.xvfb)):
                time.sleep(0.05)
        xs.send_close(self.xvfb, main["id"])
        status, _, err = self.finish()
        self.assertEqual(status, 0, err)


class X11MenuUnderlineTest(MenuUnderlines, X11Case):
    pass


class X11MenuUnderlineHighDpiTest(HighDpi, MenuUnderlines, X11Case):
    pass


class X11WideScreenTest(ScreenLayout, X11Case):
    SCREEN = (1920, 1080)
    WINDOW_MANAGER = True


class X11HighDpiTest(HighDpi, ScreenLayout, X11Case):
    WINDOW_MANAGER = True
    BASE_AT_LEAST = (10, 24)


@unittest.skipIf(shutil.which("gio") is None, "needs gio (libglib2.0-bin) to open files as a desktop does")
class X11DesktopEntryTest(X11Case):
    """The desktop entry as a file manager uses it: gio open in a private XDG tree whose default
    application for ZIP archives is our entry, with the built programs first on PATH."""
    WINDOW_MANAGER = True

    def setUp(self):
        super().setUp()
        self.xdg = TempFolder()
        apps = os.path.join(self.xdg.path, "data", "applications")
        os.makedirs(apps)
        shutil.copy(os.path.join(RESOURCES, "desktop", "peelbox.desktop"), apps)
        config = os.path.join(self.xdg.path, "config")
        os.makedirs(config)
        with open(os.path.join(config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\napplication/zip=peelbox.desktop\n")
        self.env = self.xvfb.env(XDG_DATA_HOME=os.path.join(self.xdg.path, "data"), XDG_CONFIG_HOME=config,
                                 PATH=os.path.dirname(os.environ["PEELBOX"]) + os.pathsep + os.environ["PATH"])
        self.pids = []

    def tearDown(self):
        for pid in self.pids:
            if alive(pid):
                os.kill(pid, 9)
        self.xdg.cleanup()
        super().tearDown()

    # Started through gio and the desktop entry, the program can be slow to come on a loaded
    # machine: every wait is for its condition, with a generous limit.
    LIMIT = 60

    def wait_for(self, predicate, what, timeout=LIMIT):
        return super().wait_for(predicate, what, timeout)

    def until(self, condition, what):
        end = time.time() + self.LIMIT
        while not condition():
            if time.time() > end:
                self.fail("not %s within %d s" % (what, self.LIMIT))
            time.sleep(0.1)

    def gio_open(self, path):
        # Not captured: the program started inherits gio's standard streams and outlives it.
        subprocess.run(["gio", "open", path], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=20, check=True)

    def pid_of(self, top):
        m = re.search(r"= (\d+)", self.tool("xprop", "-id", top["id"], "_NET_WM_PID").stdout)
        self.assertIsNotNone(m, "no _NET_WM_PID on the window")
        self.pids.append(int(m.group(1)))
        return int(m.group(1))

    def test_an_opened_archive_extracts_into_a_folder_of_its_own(self):
        archive = os.path.join(self.dir, "photos.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("a.txt", "a\n")
            z.writestr("sub/b.txt", "b\n")
        self.gio_open(archive)
        main = self.wait_for(lambda t: t["name"] == "Orvane Windows PeelBOX" and not t["children"] and t["w"] > 300,
                             "main window")
        pid = self.pid_of(main)
        folder = os.path.join(self.dir, "photos")
        self.until(lambda: os.path.isfile(os.path.join(folder, "sub", "b.txt")), "extracted")
        self.assertEqual(sorted(os.listdir(self.dir)), ["photos", "photos.zip"])  # nothing loose
        self.assertEqual(files_under(folder), {"a.txt": b"a\n", "sub/b.txt": b"b\n"})
        # The desktop: the main window and the finished run's dialog over it.
        xs.screenshot(self.xvfb, None, os.path.join(SHOTS, "desktop_open.png"))
        xs.send_close(self.xvfb, main["id"])
        self.until(lambda: not alive(pid), "ended by the window's close")
        # Opened again: the folder is there, so the overwrite prompt asks.
        self.gio_open(archive)
        prompt = self.window_with_control(7, "overwrite prompt")
        self.pid_of(prompt)
        self.assertIn(os.path.join(folder, "a.txt"), xs.controls(prompt)[4207][1])
        xs.screenshot(self.xvfb, None, os.path.join(SHOTS, "desktop_open_again.png"))

    def test_started_without_an_archive_shows_the_short_usage(self):
        subprocess.run(["gio", "launch", os.path.join(self.xdg.path, "data", "applications", "peelbox.desktop")],
                       env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
        about = self.window_with_control(1088, "About dialog")
        self.pid_of(about)
        self.tool("xdotool", "key", "--window", str(int(about["id"], 16)), "Return")
        main = self.wait_for(lambda t: t["name"] == "Orvane Windows PeelBOX" and not t["children"] and t["w"] > 300,
                             "main window")
        self.shot(main, "desktop_no_archive")


def many_members_archive(path, count=40000):
    """Small stored members in a few folders: a run long enough to act on while it goes."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        for i in range(count):
            z.writestr("d%02d/m%05d.txt" % (i % 40, i), "member %05d\n" % i)
    return count


class X11LiveRunTest(X11Case):
    """During a long run, under a window manager: the dialog is drawn whole and answers."""
    WINDOW_MANAGER = True

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.archive_dir = TempFolder()
        cls.archive = os.path.join(cls.archive_dir.path, "many.zip")
        cls.members = many_members_archive(cls.archive)

    @classmethod
    def tearDownClass(cls):
        cls.archive_dir.cleanup()
        super().tearDownClass()

    def start(self, args, program=None, env=None):
        # One worker: run serially, these members take long enough to be acted on mid-run
        # (eight workers finish them before a screenshot is taken).
        env = dict(env or self.xvfb.env())
        env["PEELBOX_THREADS"] = "1"
        super().start(args, program=program, env=env)

    def running_dialog(self):
        dialog = self.window_with_control(1273, "progress dialog")
        # The run has begun: members are being written.
        end = time.time() + 20
        while len(self.extracted()) < 200 and time.time() < end and self.proc.poll() is None:
            time.sleep(0.05)
        self.assertIsNone(self.proc.poll(), "the run ended before it could be acted on")
        return dialog

    def extracted(self):
        return [os.path.join(r, f) for r, _, fs in os.walk(self.dir) for f in fs]

    def test_the_dialog_is_drawn_whole_during_the_run(self):
        self.start(["-.c", self.archive])
        dialog = self.running_dialog()
        found = xs.controls(dialog)

        def inked(shot, cid):
            """Pixels other than the dialog's face inside a control."""
            n = found[cid][2]
            return sum(1 for y in range(n["y"], n["y"] + n["h"]) for x in range(n["x"], n["x"] + n["w"])
                       if xs.pixel(shot, x, y) != BUTTON_FACE)
        # The member line shows the latest message, often only a line end: a few shots catch a name.
        for attempt in range(10):
            shot = self.shot(dialog, "progress_mid_run")
            self.assertIsNone(self.proc.poll(), "the run ended before the screenshot")
            if inked(shot, 1090) > 20:
                break
        for cid in (1089, 1090, 1084, 1192, 3, 130, 1038, 1072):
            with self.subTest(control=cid):
                self.assertGreater(inked(shot, cid), 20, "control %d is not drawn" % cid)
        # Abort lies over Exit while the run goes on.
        self.assertEqual(found[3][1], "&Abort")
        self.assertEqual(self.bar_colour(dialog, shot, False), (0, 0, 0))
        status, _, err = self.finish(timeout=120)
        self.assertEqual(status, 0, err)
        self.assertEqual(len(self.extracted()), self.members)

    def test_abort_mid_run_ends_with_255(self):
        self.start(["-.c", self.archive])
        dialog = self.running_dialog()
        self.click(dialog, 3)
        status, _, err = self.finish(timeout=60)
        self.assertEqual(status, 255, err)
        written = sorted(self.extracted(), key=lambda p: int(os.path.basename(p)[1:6]))
        self.assertLess(len(written), self.members, "the run went on to its end")
        # As when a run is interrupted: the members before the one being written are whole, that
        # one holds a prefix of its data, and nothing after it is started.
        numbers = [int(os.path.basename(p)[1:6]) for p in written]
        self.assertEqual(numbers, list(range(len(written))))
        for path in written:
            with open(path) as f:
                data, whole = f.read(), "member %s\n" % os.path.basename(path)[1:6]
            if path == written[-1]:
                self.assertTrue(whole.startswith(data), path)
            else:
                self.assertEqual(data, whole, path)

    def test_view_mid_run_shows_the_growing_output(self):
        self.start(["-.c", self.archive])
        dialog = self.running_dialog()
        self.click(dialog, 130)
        main = self.wait_for(lambda t: t["name"] == "Orvane Windows PeelBOX" and not t["children"] and t["w"] > 300,
                             "main window")
        self.assertIsNone(self.proc.poll(), "the run ended before View was answered")
        first = self.shot(main, "main_window_mid_run")
        # Soon after: the run closes its windows at its end (-.c), which a loaded machine reaches
        # sooner than the program's own speed suggests.
        time.sleep(0.2)
        second = self.shot(main, "main_window_mid_run_later")
        self.assertIsNone(self.proc.poll(), "the run ended before the second screenshot")
        self.assertNotEqual(first[2], second[2], "the main window did not change while the run went on")
        # The dialog is hidden now.
        self.assertNotIn("IsViewable", self.tool("xwininfo", "-id", dialog["id"]).stdout)
        status, _, err = self.finish(timeout=120)
        self.assertEqual(status, 0, err)

    def test_close_mid_run_is_refused(self):
        self.start(["-.c", self.archive])
        dialog = self.running_dialog()
        xs.send_close(self.xvfb, dialog["id"])
        time.sleep(0.5)
        self.assertIsNone(self.proc.poll(), "the close ended the run")
        again = [t for t in xs.window_tree(self.xvfb) if t["id"] == dialog["id"]]
        self.assertTrue(again and "IsViewable" in self.tool("xwininfo", "-id", dialog["id"]).stdout,
                        "the dialog went away")
        status, _, err = self.finish(timeout=120)
        self.assertEqual(status, 0, err)
        self.assertEqual(len(self.extracted()), self.members)


def crc32_of_zeros(count):
    """CRC-32 of count zero bytes, without feeding them: the register's operator for a zero
    byte squared up to count (GF(2) matrices of 32 columns)."""
    def times(matrix, vector):
        total, i = 0, 0
        while vector:
            if vector & 1:
                total ^= matrix[i]
            vector >>= 1
            i += 1
        return total

    def square(matrix):
        return [times(matrix, column) for column in matrix]
    operator = [0xEDB88320] + [1 << k for k in range(31)]  # one zero bit
    for _ in range(3):
        operator = square(operator)  # one zero byte
    register = 0xFFFFFFFF
    while count:
        if count & 1:
            register = times(operator, register)
        operator = square(operator)
        count >>= 1
    return register ^ 0xFFFFFFFF


def long_member_archive(path, chunks=512):
    """Small members, one deflated member of chunks * 64 MiB zeros that takes its worker some
    seconds to test (while the main thread waits for it), and small members after it."""
    import gen_zip64
    import zip64_writer as zw
    size = chunks * gen_zip64.ZERO_CHUNK
    big = zw.Member("big/zeros.bin", b"", raw=(gen_zip64.zeros_deflated(chunks), size,
                                                 crc32_of_zeros(size)))
    before = [zw.Member("a/m%02d.txt" % i, b"before %d\n" % i * 40) for i in range(20)]
    after = [zw.Member("c/m%02d.txt" % i, b"after %d\n" % i * 40) for i in range(20)]
    with open(path, "wb") as f:
        f.write(zw.archive(before + [big] + after))


class X11WorkersLiveRunTest(X11Case):
    """With the default workers: while the main thread waits for a long member decoded on a
    worker, the dialog is drawn, refuses the close, answers View and Abort."""
    WINDOW_MANAGER = True

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.archive_dir = TempFolder()
        cls.archive = os.path.join(cls.archive_dir.path, "long.zip")
        long_member_archive(cls.archive)

    @classmethod
    def tearDownClass(cls):
        cls.archive_dir.cleanup()
        super().tearDownClass()

    def waiting_dialog(self):
        """The progress dialog once its member line names the long member: the members before
        it are committed, the main thread waits for the one in flight."""
        env = self.xvfb.env()
        env.pop("PEELBOX_THREADS", None)
        self.start(["-.c", "-t", self.archive], env=env)
        dialog = self.wait_for(lambda t: "zeros.bin" in xs.controls(t).get(1090, ("", "", None))[1],
                               "the long member's line", timeout=30)
        self.assertIsNone(self.proc.poll(), "the run ended before the long member's wait")
        return dialog

    def test_the_dialog_is_drawn_refuses_the_close_and_answers_view(self):
        dialog = self.waiting_dialog()
        found = xs.controls(dialog)
        shot = self.shot(dialog, "progress_waiting_for_a_worker")
        self.assertIsNone(self.proc.poll(), "the run ended before the screenshot")
        for cid in (1089, 1090, 3, 130, 1038, 1072):
            with self.subTest(control=cid):
                n = found[cid][2]
                inked = sum(1 for y in range(n["y"], n["y"] + n["h"]) for x in range(n["x"], n["x"] + n["w"])
                            if xs.pixel(shot, x, y) != BUTTON_FACE)
                self.assertGreater(inked, 20, "control %d is not drawn" % cid)
        xs.send_close(self.xvfb, dialog["id"])
        time.sleep(0.3)
        self.assertIsNone(self.proc.poll(), "the close ended the run")
        self.click(dialog, 130)
        main = self.wait_for(lambda t: t["name"] == "Orvane Windows PeelBOX" and not t["children"] and t["w"] > 300,
                             "main window", timeout=3)
        self.assertIsNone(self.proc.poll(), "View was answered only after the long member")
        self.shot(main, "main_window_waiting_for_a_worker")
        status, _, err = self.finish(timeout=120)
        self.assertEqual(status, 0, err)

    def test_abort_while_waiting_ends_with_255(self):
        dialog = self.waiting_dialog()
        self.click(dialog, 3)
        time.sleep(0.3)
        self.assertIsNone(self.proc.poll(), "Abort acts at the next message, after the long member")
        status, _, err = self.finish(timeout=120)
        self.assertEqual(status, 255, err)


def open_save_as(case, folder):
    """Tests one.zip with the main window shown, a folder of that name made beside it, and
    opens Save As from the Edit menu; returns the main window and the dialog."""
    archive = os.path.join(case.dir, "one.zip")
    with zipfile.ZipFile(archive, "w") as z:
        z.writestr("only.txt", "text\n")
    os.makedirs(os.path.join(case.dir, folder))
    case.start(["-.t", archive])
    main = case.wait_for(lambda t: t["name"] == "Orvane Windows PeelBOX" and t["w"] > 300, "main window")
    time.sleep(0.5)
    window = str(int(main["id"], 16))
    case.tool("xdotool", "key", "--window", window, "alt+e")
    time.sleep(0.3)
    case.tool("xdotool", "key", "--window", window, "s")
    return main, case.window_with_control(1184, "Save As dialog")


class InPlaceRename:
    """Save As's New folder renamed in place at this class's dpi: a name field over the new
    folder's row with its name selected; Enter on a taken name explains in a box and the field
    stays; Enter on a free name renames the folder on disk."""

    def save_as(self):
        return open_save_as(self, "taken")

    def keys(self, top, *keys):
        self.tool("xdotool", "key", "--window", str(int(top["id"], 16)), *keys)

    def field_text(self, expected, what):
        end = time.time() + 10
        while time.time() < end:
            for top in xs.window_tree(self.xvfb):
                found = xs.controls(top)
                if 1185 in found and found[1185][1] == expected:
                    time.sleep(0.3)  # let the paint reach the screen
                    return [t for t in xs.window_tree(self.xvfb) if t["id"] == top["id"]][0]
            time.sleep(0.1)
        self.fail("no rename field holding %r (%s)" % (expected, what))

    def test_new_folder_is_renamed_in_place(self):
        main, save = self.save_as()
        self.click(save, 1184)
        save = self.field_text("New folder", "after New folder")
        found = xs.controls(save)
        field, listing = found[1185][2], found[1120][2]
        self.assertEqual(found[1120][1].split("\n")[:4], ["[..]", "[New folder]", "[taken]", "one.zip"])
        # Over the second row of the list (".." is the first), within the list's width.
        self.assertGreaterEqual(field["x"], listing["x"])
        self.assertLessEqual(field["x"] + field["w"], listing["x"] + listing["w"])
        row = field["y"] + field["h"] // 2 - listing["y"]
        self.assertGreater(row, 0)
        self.assertLess(row, listing["h"] // 4)
        shot = self.shot(save, "save_as_rename_in_place_%d" % self.DPI)
        # The whole name is selected: drawn on the highlight.
        selected = sum(1 for y in range(field["y"], field["y"] + field["h"])
                       for x in range(field["x"], field["x"] + field["w"]) if xs.pixel(shot, x, y) == HIGHLIGHT)
        self.assertGreater(selected, field["h"] * 10, "the name is not shown selected")
        # A taken name: a box says so; after OK the field is still there with that text.
        self.tool("xdotool", "type", "--window", str(int(save["id"], 16)), "--delay", "10", "taken")
        self.field_text("taken", "typed over the selection")
        self.keys(save, "Return")
        box = self.wait_for(lambda t: "already" in xs.controls(t).get(65535, ("", "", None))[1], "refusal box")
        self.shot(box, "save_as_rename_taken_%d" % self.DPI)
        self.keys(box, "Return")
        save = self.field_text("taken", "after the refusal")
        self.assertTrue(os.path.isdir(os.path.join(self.dir, "New folder")))
        # Typed over again (the text is selected once more) and Enter: renamed; the field goes.
        self.tool("xdotool", "type", "--window", str(int(save["id"], 16)), "--delay", "10", "Reports")
        self.field_text("Reports", "typed again")
        self.keys(save, "Return")
        end = time.time() + 10
        while not os.path.isdir(os.path.join(self.dir, "Reports")) and time.time() < end:
            time.sleep(0.1)
        self.assertTrue(os.path.isdir(os.path.join(self.dir, "Reports")))
        self.assertFalse(os.path.exists(os.path.join(self.dir, "New folder")))
        save = self.wait_for(lambda t: 1184 in xs.controls(t) and 1185 not in xs.controls(t)
                             and "[Reports]" in xs.controls(t)[1120][1], "the renamed listing")
        self.shot(save, "save_as_renamed_%d" % self.DPI)
        # The list has the focus: Esc is the dialog's Cancel.
        self.keys(save, "Escape")
        self.wait_for(lambda t: t["id"] == main["id"] and not any(1184 in xs.controls(o) for o in xs.window_tree(self.xvfb)),
                      "Save As closed")
        xs.send_close(self.xvfb, main["id"])
        status, _, err = self.finish()
        self.assertEqual(status, 0, err)


class X11InPlaceRenameTest(InPlaceRename, X11Case):
    @unittest.skipIf(shutil.which("xclip") is None, "the paste needs xclip")
    def test_the_rename_field_takes_a_paste_up_to_its_buffer(self):
        """The rename prompt's field holds what the answer's buffer holds (4,095 bytes): a
        5,000-byte paste is cut there, a paste of two-byte characters at a character start."""
        archive = os.path.join(self.dir, "clash.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("report.txt", "new\n")
        with open(os.path.join(self.dir, "report.txt"), "w") as f:
            f.write("old\n")
        self.start(["-.d", "-.c", archive])
        self.click(self.window_with_control(7, "overwrite prompt"), 1)  # Rename
        rename = self.window_with_control(210, "rename dialog")

        def paste(data, expected):
            subprocess.run(["xclip", "-i", "-selection", "clipboard"], input=data, env=self.xvfb.env(),
                           timeout=20, check=True)
            self.keys(rename, "ctrl+a", "ctrl+v")
            end, text = time.time() + 10, None
            while time.time() < end:
                text = xs.controls([t for t in xs.window_tree(self.xvfb) if t["id"] == rename["id"]][0])[210][1]
                if text == expected:
                    return
                time.sleep(0.1)
            self.fail("the field holds %d bytes: %r..." % (len(text.encode("utf-8")), text[:40]))
        paste(b"x/" * 2500, ("x/" * 2500)[:4095])
        paste(("\u00e9" * 2500).encode("utf-8"), "\u00e9" * 2047)  # 4,094 bytes: whole characters
        self.shot(rename, "rename_field_at_its_limit")
        # Cancel: asked again; No keeps the old file.
        self.keys(rename, "Escape")
        self.click(self.window_with_control(7, "overwrite prompt again"), 7)
        status, _, err = self.finish()
        self.assertEqual(status, 0, err)
        with open(os.path.join(self.dir, "report.txt")) as f:
            self.assertEqual(f.read(), "old\n")


class X11InPlaceRenameHighDpiTest(HighDpi, InPlaceRename, X11Case):
    pass


if __name__ == "__main__":
    unittest.main()
