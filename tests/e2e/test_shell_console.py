"""The window shell under the console backend: help mode with the About dialog as a prompt, the
display switches that silence standard output, the command-line echo, an archive comment longer
than the text window reaching standard output whole, a BEL passed through, and no wait at the
end of the run."""
import os
import pty
import select
import shutil
import subprocess
import tempfile
import unittest
import zipfile

from peelbox_run import fixtures, program, run

BANNER_HINT = b"Use the following command line syntax for additional help"
USAGE = b"Command line syntax:"


def fixture(*parts):
    return os.path.join(fixtures(), *parts)


class HelpModeTest(unittest.TestCase):
    def test_help_switches(self):
        # (name, arguments, text on standard output)
        cases = [
            ("no arguments: the banner and its hint", [], BANNER_HINT),
            ("-? usage", ["-?"], USAGE),
            ("-h usage", ["-h"], USAGE),
            ("-H usage", ["-H"], USAGE),
            ("-l usage", ["-l"], USAGE),
            ("an argument beginning with -h", ["-hx", "a.zip"], USAGE),
            ("a font switch with help", ["-.fa", "-h"], USAGE),
        ]
        for name, args, text in cases:
            with self.subTest(name):
                status, out, err = run(args)
                self.assertEqual(status, 0, err)
                self.assertIn(text, out)
                # The About dialog is a prompt with its buttons; the end of input is Esc.
                self.assertIn(b"[Orvane Windows PeelBOX]", err)
                self.assertIn(b"Rel. 2.04.97.10", err)
                for button in (b"Acknowledgments (a)", b"Help (h)", b"Exit (x)", b"Continue (c)"):
                    self.assertIn(button, err)
                self.assertEqual(err.count(b"Rel. 2.04.97.10"), 1, err)

    def test_about_answers(self):
        # Every answer of the About dialog ends the run with status 0; none waits.
        for answer in ["c\n", "Continue\n", "x\n", "a\n", "h\n", "\n", "nonsense\n"]:
            with self.subTest(answer=answer):
                status, out, err = run([], input=answer)
                self.assertEqual(status, 0, err)
                self.assertIn(BANNER_HINT, out)


class SilenceTest(unittest.TestCase):
    def test_hidden_windows_write_nothing(self):
        archive = fixture("extract", "basic.zip")
        status, loud, _ = run(["-t", archive])
        self.assertNotEqual(loud, b"")
        # (name, switches, standard output is empty)
        cases = [
            ("-.h hides both windows", ["-.h"], True),
            ("-.QQ maximum quiet", ["-.QQ"], True),
            ("-.d- -.w- hide both", ["-.d-", "-.w-"], True),
            ("-.QQ- keeps both on", ["-.QQ-"], False),
            ("-.t shows the main window only", ["-.t"], False),
            ("-.q shows the dialog only", ["-.q"], False),
        ]
        for name, switches, silent in cases:
            with self.subTest(name):
                got, out, err = run(switches + ["-t", archive])
                self.assertEqual(got, status, err)
                if silent:
                    self.assertEqual(out, b"")
                else:
                    self.assertEqual(out, loud)

    def test_echo_is_silenced_too(self):
        status, out, _ = run(["-^", "-.h", "-t", fixture("extract", "basic.zip")])
        self.assertEqual(out, b"")


class EchoTest(unittest.TestCase):
    def test_module_and_command_line_come_first(self):
        archive = fixture("extract", "basic.zip")
        status, out, err = run(["-^", "-t", archive, "a b.txt"])
        head = ("Module:        peelbox\nCommand Line:  -^ -t %s \"a b.txt\"\n\n" % archive).encode()
        self.assertTrue(out.startswith(head), out[:200])
        plain_status, plain, _ = run(["-t", archive, "a b.txt"])
        self.assertEqual(status, plain_status)
        self.assertEqual(out[len(head):], plain)


class OutputTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_a_comment_longer_than_the_window_reaches_standard_output_whole(self):
        path = fixture("spine", "bigcomment.zip")
        with zipfile.ZipFile(path) as z:
            comment = z.comment
        self.assertEqual(len(comment), 65535)
        status, out, err = run(["-z", path])
        # The engine shows the comment's CR LF line ends as LF; every other byte arrives.
        shown = comment.replace(b"\r\n", b"\n")
        self.assertTrue(shown in out, "comment of %d bytes not whole in %d bytes of output"
                        % (len(shown), len(out)))

    def test_bel_reaches_standard_output_as_it_is(self):
        path = os.path.join(self.dir, "bell.zip")
        with zipfile.ZipFile(path, "w") as z:
            z.writestr("x.txt", b"x")
            z.comment = b"ring \x07 twice \x07\x07 done"
        for switches in ([], ["-..-"]):
            with self.subTest(switches=switches):
                status, out, err = run(switches + ["-z", path])
                self.assertIn(b"ring \x07 twice \x07\x07 done", out)
                self.assertNotIn(b"\x07", err, "the layer's own beep is silent")

    def test_nothing_waits_at_the_end(self):
        # Without -.c the main window counts as closed by the user when the run ends.
        for switches in ([], ["-.w"], ["-.QQ-"], ["-.h"]):
            with self.subTest(switches=switches):
                status, out, err = run(switches + ["-t", fixture("extract", "basic.zip")], timeout=20)
                self.assertEqual(status, 0, err)


def run_with_terminal_stderr(args):
    """Runs peelbox with standard error on a pseudo-terminal; returns (status, stdout, terminal)."""
    master, slave = pty.openpty()
    env = dict(os.environ, PEELBOX_UI="console")
    done = subprocess.Popen([program()] + args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=slave, env=env)
    os.close(slave)
    out = done.stdout.read()
    status = done.wait(timeout=60)
    seen = b""
    while select.select([master], [], [], 0.5)[0]:
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    os.close(master)
    return status, out, seen


class ProgressLineTest(unittest.TestCase):
    def test_progress_line_only_on_a_terminal_while_the_dialog_is_visible(self):
        archive = fixture("extract", "many.zip")
        status, out, seen = run_with_terminal_stderr(["-t", archive])
        self.assertEqual(status, 0)
        self.assertIn(b"many.zip [" + b"#" * 30 + b"]", seen, "a full bar at the end")
        self.assertIn(b"[" + b"." * 30 + b"]", seen, "an empty bar at the start")
        self.assertTrue(seen.endswith(b"\r\x1b[K"), "the line is cleared at the end")
        self.assertNotIn(b"[#", out, "standard output gets none of it")
        # The dialog hidden: no progress line.
        status, out, seen = run_with_terminal_stderr(["-.d-", "-t", archive])
        self.assertNotIn(b"[#", seen)
        # Standard error not a terminal: no progress line.
        status, out, err = run(["-t", archive])
        self.assertNotIn(b"[#", err)


class BackendFallbackTest(unittest.TestCase):
    def test_x11_asked_for_without_its_module_or_display_runs_on_the_console(self):
        # A copy of the program in a folder of its own has no backend module beside it; with the
        # module but no display the display cannot be opened. Either way the console takes over.
        sample = os.path.join(os.environ["PEELBOX_TESTS_DIR"], "..", "sample", "sample.zip")
        module = os.path.join(os.path.dirname(program()), "peelbox_x11.so")
        with tempfile.TemporaryDirectory() as folder:
            alone = os.path.join(folder, "peelbox")
            shutil.copy(program(), alone)
            cases = [("no module", alone, {"DISPLAY": ":0"}, "cannot load the x11 backend (")]
            if os.path.exists(module):
                cases.append(("no display", program(), {"DISPLAY": "nowhere:99"},
                              "cannot open the X display; using the console"))
            for name, exe, env, said in cases:
                with self.subTest(name):
                    done = subprocess.run([exe, "-v", sample], capture_output=True, timeout=60,
                                          env=dict(os.environ, PEELBOX_UI="x11", **env))
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertIn(said.encode(), done.stderr)
                    self.assertIn(b"sample.zip", done.stdout)


if __name__ == "__main__":
    unittest.main()
