"""Says what the last ctest run skipped and why, one line per reason, from the test log of a
build folder (Testing/Temporary/LastTest.log), for the unit tests (GTEST_SKIP) and the
end-to-end tests (tests/e2e/run_e2e.py) alike.

  python3 skip_report.py BUILD_DIR [--require NAME,...]

--require names set-ups that the caller provided: a test skipped for want of one of them makes
the status 1. Names: legacy (the real archives of PEELBOX_LEGACY_FIXTURES), x11 (Xvfb and the
tools of the window tests, the x11 backend)."""
import os
import re
import sys

# Which skip reasons belong to which set-up: a reason matching the pattern names it.
REQUIREMENTS = {
    "legacy": re.compile(r"PEELBOX_LEGACY_FIXTURES"),
    "x11": re.compile(r"\bx11\b|Xvfb", re.IGNORECASE),
}


def skips(log_text):
    """(test, count, reason) for every skip recorded in the log."""
    found = []
    for block in re.split(r"\n-{58}\n\n", log_text):
        name = re.search(r"^\d+/\d+ Test: (.+)$", block, re.MULTILINE)
        if name is None:
            continue
        for m in re.finditer(r"^SKIP (\S+): (\d+) tests?: (.*)$", block, re.MULTILINE):
            found.append((m.group(1), int(m.group(2)), m.group(3)))
        if "Skip regular expression found" in block:
            reason = re.search(r": Skipped\n(.*?)\n\[  SKIPPED \]", block, re.DOTALL)
            found.append((name.group(1), 1, reason.group(1).strip() if reason else "no reason given"))
    return found


def main(argv):
    if not argv:
        print(__doc__.strip())
        return 2
    required = []
    if len(argv) >= 3 and argv[1] == "--require":
        required = [r for r in argv[2].split(",") if r]
    unknown = [r for r in required if r not in REQUIREMENTS]
    if unknown:
        print("skip_report: unknown set-up %s" % ", ".join(unknown))
        return 2
    log = os.path.join(argv[0], "Testing", "Temporary", "LastTest.log")
    try:
        with open(log, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError as e:
        print("skip_report: no test log: %s" % e)
        return 1
    by_reason = {}
    for test, count, reason in skips(text):
        tests, total = by_reason.get(reason, ([], 0))
        by_reason[reason] = (tests + [test], total + count)
    if not by_reason:
        print("Skipped: nothing.")
    status = 0
    for reason, (tests, total) in by_reason.items():
        missing = [r for r in required if REQUIREMENTS[r].search(reason)]
        mark = " -- but the set-up provided %s" % ", ".join(missing) if missing else ""
        print("Skipped: %d test%s (%s): %s%s" % (total, "" if total == 1 else "s", ", ".join(tests), reason, mark))
        if missing:
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
