"""A small corpus of real archives from the distribution's own packages: a jar, a wheel, an
Office document and epubs. The packages are fetched with `apt-get download` (never installed)
and unpacked with `dpkg-deb -x` into a cache folder, at test time.

fetch(cache) returns the archive paths, or raises Unavailable with the reason."""
import os
import pathlib
import subprocess

PACKAGES = ["libcommons-lang3-java", "libjsr305-java", "python3-wheel-whl", "python3-docx", "live-manual-epub"]
SUFFIXES = (".jar", ".whl", ".docx", ".xlsx", ".pptx", ".odt", ".epub", ".apk")


class Unavailable(Exception):
    pass


def _run(args, cwd):
    try:
        done = subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=240)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise Unavailable("%s: %s" % (args[0], e))
    if done.returncode != 0:
        raise Unavailable("%s failed: %s" % (" ".join(args[:2]),
                                              done.stdout.decode(errors="replace")[-300:]))


def fetch(cache):
    cache = pathlib.Path(cache)
    debs = cache / "debs"
    tree = cache / "tree"
    debs.mkdir(parents=True, exist_ok=True)
    if not any(debs.glob("*.deb")):
        _run(["apt-get", "download"] + PACKAGES, debs)
    if not tree.is_dir():
        staging = cache / "tree.partial"
        staging.mkdir(exist_ok=True)
        for deb in sorted(debs.glob("*.deb")):
            _run(["dpkg-deb", "-x", str(deb), str(staging)], cache)
        staging.rename(tree)
    found = set()
    for path in tree.rglob("*"):
        if path.suffix in SUFFIXES and path.is_file():
            found.add(path.resolve())
    if not found:
        raise Unavailable("the packages hold no archives")
    return sorted(found)
