"""Runs one end-to-end test module the way ctest needs it: the unittest report, then one line
per reason a test was skipped ("SKIP <module>: <count> test(s): <reason>"), and an exit status
that tells ctest what happened: 0 every test ran and passed, 1 a failure or error, SKIP_STATUS
all that ran passed but some were skipped (ctest shows the module as skipped, not passed)."""
import sys
import unittest

SKIP_STATUS = 77  # the SKIP_RETURN_CODE of the e2e tests in tests/CMakeLists.txt


def main(names):
    suite = unittest.defaultTestLoader.loadTestsFromNames(names)
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    reasons = {}
    for _, reason in result.skipped:
        reasons[reason] = reasons.get(reason, 0) + 1
    for reason, count in reasons.items():
        print("SKIP %s: %d test%s: %s" % (" ".join(names), count, "" if count == 1 else "s", reason))
    sys.stdout.flush()
    if not result.wasSuccessful() or result.testsRun == 0:
        return 1
    return SKIP_STATUS if result.skipped else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
