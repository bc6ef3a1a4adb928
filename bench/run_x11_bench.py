#!/usr/bin/env python3
"""Extracting the 20,000-file archive under Xvfb (x11 backend) with the progress dialog shown (the
default) and with the main window shown (-.w), against the console backend with standard output
to /dev/null, side by side in one run, best of a few rounds each (alternating, so all see the
same machine state). Prints the times and the ratios x11 / console.

usage: run_x11_bench.py PEELBOX ARCHIVE_DIR [--rounds N]
ARCHIVE_DIR holds 20000.zip (bench/make_bench_archives.py OUT_DIR --only 20000.zip writes it).
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import x11_support as xs  # noqa: E402


def timed_run(program, archive, env, stdout, switches=()):
    work = tempfile.mkdtemp(prefix="peelbox_x11_bench_")
    try:
        start = time.perf_counter()
        status = subprocess.run([program, "-o", *switches, "-.c", archive], cwd=work, env=env, stdout=stdout,
                                stderr=subprocess.DEVNULL).returncode
        elapsed = time.perf_counter() - start
        if status != 0:
            raise SystemExit("peelbox ended with %d" % status)
        return elapsed
    finally:
        shutil.rmtree(work, ignore_errors=True)


def first_window_ms(program, xvfb, rounds):
    """Start (the About dialog, -l) to the MapNotify of the program's first window on the root,
    seen by an X client of our own: the window is drawn in the same flush that maps it."""
    import ctypes
    import ctypes.util
    lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    vp, ul = ctypes.c_void_p, ctypes.c_ulong
    lib.XOpenDisplay.restype = vp
    lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    lib.XDefaultRootWindow.restype = ul
    lib.XDefaultRootWindow.argtypes = [vp]
    lib.XSelectInput.argtypes = [vp, ul, ctypes.c_long]
    lib.XPending.argtypes = [vp]
    lib.XNextEvent.argtypes = [vp, vp]
    lib.XSync.argtypes = [vp, ctypes.c_int]
    lib.XCloseDisplay.argtypes = [vp]
    display = lib.XOpenDisplay(xvfb.display.encode())
    lib.XSelectInput(display, lib.XDefaultRootWindow(display), 1 << 19)  # SubstructureNotifyMask
    lib.XSync(display, 0)
    event = (ctypes.c_long * 24)()
    times = []
    try:
        for _ in range(rounds):
            while lib.XPending(display):
                lib.XNextEvent(display, event)
            start = time.perf_counter()
            proc = subprocess.Popen([program, "-l"], env=xvfb.env(), stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            mapped = None
            while mapped is None and time.perf_counter() - start < 10:
                if lib.XPending(display):
                    lib.XNextEvent(display, event)
                    if ctypes.cast(event, ctypes.POINTER(ctypes.c_int))[0] == 19:  # MapNotify
                        mapped = time.perf_counter() - start
                else:
                    time.sleep(0.0005)
            proc.kill()
            proc.wait()
            if mapped is not None:
                times.append(mapped * 1000)
    finally:
        lib.XCloseDisplay(display)
    return min(times) if times else float("nan")


def main():
    args = sys.argv[1:]
    rounds = 3
    if "--rounds" in args:
        at = args.index("--rounds")
        rounds = int(args[at + 1])
        del args[at:at + 2]
    if len(args) != 2:
        raise SystemExit(__doc__)
    program, folder = os.path.abspath(args[0]), args[1]
    archive = os.path.abspath(os.path.join(folder, "20000.zip"))
    if not os.path.isfile(archive):
        raise SystemExit("missing %s: run make_bench_archives.py first" % archive)
    missing = xs.missing_tools()
    if missing:
        raise SystemExit("needs %s" % ", ".join(missing))
    xvfb = xs.Xvfb()
    try:
        console_env = dict(os.environ, PEELBOX_UI="console")
        console_env.pop("DISPLAY", None)
        x11_env = xvfb.env()
        console, dialog, window = [], [], []
        with open(os.devnull, "wb") as null:
            for _ in range(rounds):
                console.append(timed_run(program, archive, console_env, null))
                dialog.append(timed_run(program, archive, x11_env, null))
                window.append(timed_run(program, archive, x11_env, null, ("-.w",)))
        first = first_window_ms(program, xvfb, rounds * 3)
    finally:
        xvfb.stop()
    print("start to the first window shown (About dialog): %.1f ms" % first)
    c, d, w = min(console), min(dialog), min(window)
    print("20000.zip  console (stdout to /dev/null): %.3f s   x11 progress dialog: %.3f s (ratio %.2f)   "
          "x11 main window: %.3f s (ratio %.2f)" % (c, d, d / c, w, w / c))


if __name__ == "__main__":
    main()
