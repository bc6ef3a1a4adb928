"""Shared helpers of the execution module's end-to-end tests: a desktop of the test's own (a MIME
glob, a mimeapps list, desktop entries whose Exec lines start small scripts of the test, the
settings folder with ovzip.ini and registry.ini, a PATH holding only the test's programs), the
stand-in programs that record how they were started, and runs of the built ovexec32.

No real desktop program is ever found: every XDG folder, HOME and PATH point into the test's
temporary folder, and TERMINAL is unset unless a test names its own."""
import json
import os
import subprocess
import sys
import tempfile
import time

# A stand-in program: records its arguments, working directory and what it saw of the files it
# was given, then sleeps, changes the file it was given (the last argument) and ends with a code.
STAND_IN = """#!{python}
import json, os, sys, time
record = {{"program": {name!r}, "argv": sys.argv[1:], "cwd": os.getcwd(), "files": {{}}}}
for arg in sys.argv[1:]:
    if os.path.isfile(arg):
        with open(arg, "rb") as f:
            record["files"][arg] = f.read().decode("latin-1")
path = os.path.join({records!r}, "%020d-%s-%d.json" % (time.time_ns(), {name!r}, os.getpid()))
with open(path + ".tmp", "w") as f:
    json.dump(record, f)
os.rename(path + ".tmp", path)
time.sleep({sleep})
if {change} and sys.argv[1:] and os.path.isfile(sys.argv[-1]):
    with open(sys.argv[-1], "ab") as f:
        f.write(b" changed")
sys.exit({code})
"""

# Long enough that the module does not take the program for one that handed the file to an
# already running copy of itself (those end within two seconds).
VIEW_TIME = 2.5


def ovexec32():
    return os.environ["OVEXEC32"]


class Desktop:
    """A temporary folder with a desktop of its own; removed by cleanup()."""

    def __init__(self):
        self._holder = tempfile.TemporaryDirectory(prefix="peelbox_exec_")
        self.root = os.path.realpath(self._holder.name)
        for sub in ("home", "config/peelbox", "sysconfig", "data/applications", "data/mime", "sysdata",
                    "bin", "records", "work"):
            os.makedirs(self.path(sub), exist_ok=True)
        self.env = {
            "HOME": self.path("home"),
            "XDG_CONFIG_HOME": self.path("config"),
            "XDG_CONFIG_DIRS": self.path("sysconfig"),
            "XDG_DATA_HOME": self.path("data"),
            "XDG_DATA_DIRS": self.path("sysdata"),
            "PATH": self.path("bin"),
            "PEELBOX_UI": "console",
            "TERMINAL": "",
            "XDG_CURRENT_DESKTOP": "",
        }
        self.glob("text/x-peelbox-test", "*.ptx")
        self.glob("text/plain", "*.txt", weight=50)

    def cleanup(self):
        self._holder.cleanup()

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    @property
    def work(self):
        return self.path("work")

    def write(self, relative, text, mode=0o644):
        full = self.path(relative)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)
        os.chmod(full, mode)
        return full

    def glob(self, mime_type, pattern, weight=60):
        with open(self.path("data/mime/globs2"), "a") as f:
            f.write("%d:%s:%s\n" % (weight, mime_type, pattern))

    def stand_in(self, name, folder="bin", sleep=0.0, change=False, code=0):
        """A recording program; returns its full path."""
        return self.write(os.path.join(folder, name),
                          STAND_IN.format(python=sys.executable, records=self.path("records"), name=name,
                                          sleep=sleep, change=change, code=code), 0o755)

    def entry(self, desktop_id, exec_line, mime_types=(), terminal=False, default_for=()):
        """A desktop entry in the test's applications folder; default application of the types
        in default_for."""
        lines = ["[Desktop Entry]", "Type=Application", "Name=Test " + desktop_id, "Exec=" + exec_line,
                 "Icon=test-icon"]
        if mime_types:
            lines.append("MimeType=" + ";".join(mime_types) + ";")
        if terminal:
            lines.append("Terminal=true")
        self.write(os.path.join("data/applications", desktop_id), "\n".join(lines) + "\n")
        for mime_type in default_for:
            self.mimeapps_default(mime_type, desktop_id)
        return self.path("data/applications", desktop_id)

    def mimeapps_default(self, mime_type, desktop_id):
        """Makes desktop_id the default application of mime_type (replacing an earlier one)."""
        path = self.path("config/mimeapps.list")
        lines = ["[Default Applications]"]
        if os.path.exists(path):
            with open(path) as f:
                lines = [l for l in f.read().splitlines() if not l.startswith(mime_type + "=")]
        lines.append("%s=%s;" % (mime_type, desktop_id))
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")

    def settings(self, text):
        self.write("config/peelbox/ovzip.ini", text)

    def registry(self, text):
        self.write("config/peelbox/registry.ini", text)

    def records(self, count=0, wait=10.0):
        """The starts recorded so far, in start order; waits until count have arrived."""
        deadline = time.monotonic() + wait
        folder = self.path("records")
        while True:
            names = sorted(n for n in os.listdir(folder) if n.endswith(".json"))
            if len(names) >= count or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        found = []
        for name in names:
            with open(os.path.join(folder, name)) as f:
                found.append(json.load(f))
        return found

    def run(self, args, input=b"", cwd=None, env=None, timeout=60):
        """Runs ovexec32; returns (status, stdout, stderr) as text."""
        full = dict(os.environ)
        full.update(self.env)
        if env:
            full.update(env)
        done = subprocess.run([ovexec32()] + list(args), cwd=cwd or self.work, input=input, env=full,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        return done.returncode, done.stdout.decode("latin-1"), done.stderr.decode("latin-1")


def wait_until_gone(path, wait=15.0):
    """True once path no longer exists (the module works after peelbox has ended)."""
    deadline = time.monotonic() + wait
    while os.path.exists(path):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True
