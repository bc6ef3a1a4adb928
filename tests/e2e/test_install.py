"""The installed tree and the Debian package: cmake --install into a scratch root gives the
usual layout (programs in bin/, the x11 module in lib/peelbox/, the help file in share/peelbox/,
desktop entry, icon, manual pages, AppStream metadata), the entry and the metadata pass their
validators, and the installed programs run from there, finding their module and help file
beside their own real path, not in the current folder; cpack -G DEB builds a package with the
same files, which dpkg installs into a scratch root with a database of its own (never the
machine's), and the programs installed there run too."""
import os
import shutil
import subprocess
import time
import unittest
import zipfile

from extract_common import TempFolder, files_under

BUILD = os.environ.get("PEELBOX_BUILD_DIR", "")
LAYOUT = ["usr/bin/peelbox", "usr/bin/ovexec32", "usr/share/peelbox/peelbox.hlp",
          "usr/share/applications/peelbox.desktop", "usr/share/icons/hicolor/scalable/apps/peelbox.svg",
          "usr/share/metainfo/com.orvane.peelbox.metainfo.xml", "usr/share/man/man1/peelbox.1",
          "usr/share/man/man1/ovexec32.1"]


ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
HELP_TITLE = "Orvane Windows PeelBOX -- Help"  # the first line of resources/peelbox.hlp


def built_with(setting):
    try:
        with open(os.path.join(BUILD, "CMakeCache.txt"), encoding="utf-8", errors="replace") as f:
            return "%s:INTERNAL=ON" % setting in f.read()
    except OSError:
        return False


def x11_built():
    return built_with("PEELBOX_X11_BUILT")


@unittest.skipUnless(BUILD and os.path.isfile(os.path.join(BUILD, "CMakeCache.txt")), "needs the build folder")
class InstalledTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = TempFolder()
        cls.root = os.path.join(cls.tmp.path, "root")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", "/usr"], env=dict(os.environ, DESTDIR=cls.root),
                       check=True, capture_output=True, timeout=120)
        cls.layout = LAYOUT + (["usr/lib/peelbox/peelbox_x11.so"] if x11_built() else [])
        if built_with("PEELBOX_PNG_ICONS"):  # rendered when rsvg-convert was found
            cls.layout += ["usr/share/icons/hicolor/%dx%d/apps/peelbox.png" % (n, n) for n in ICON_SIZES]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def run_installed(self, root, args, cwd, **env):
        return subprocess.run([os.path.join(root, "usr/bin/peelbox")] + args, cwd=cwd, capture_output=True,
                              timeout=60, env=dict(os.environ, **env))

    def check_runs(self, root):
        """Extraction on the console, and (with a display to show on) the x11 module and help
        file found from the program's folder while the current folder holds decoys."""
        work = TempFolder()
        try:
            archive = os.path.join(work.path, "a.zip")
            with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
                z.writestr("x/y.txt", "y\n" * 10)
            out = os.path.join(work.path, "out")
            os.makedirs(out)
            done = self.run_installed(root, ["-d", archive], out, PEELBOX_UI="console")
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(files_under(out), {"x/y.txt": b"y\n" * 10})
            if not x11_built() or shutil.which("Xvfb") is None:
                return
            import x11_support as xs
            decoys = os.path.join(work.path, "decoys")
            os.makedirs(decoys)
            for name in ("peelbox_x11.so", "peelbox.hlp"):
                with open(os.path.join(decoys, name), "w") as f:
                    f.write("not ours\n")
            # Started by its path and through a link in the decoys' folder: the module is looked
            # for beside the real path only.
            os.symlink(os.path.join(root, "usr/bin/peelbox"), os.path.join(decoys, "peelbox"))
            xvfb = xs.Xvfb()
            try:
                for program in (os.path.join(root, "usr/bin/peelbox"), os.path.join(decoys, "peelbox")):
                    with self.subTest(program=program):
                        shown = subprocess.run([program, "-o", "-.c", archive], cwd=decoys, capture_output=True,
                                               timeout=60, env=xvfb.env())
                        self.assertEqual(shown.returncode, 0, shown.stderr)
                        self.assertNotIn(b"x11 backend", shown.stderr)  # no "cannot load the x11 backend"
                        if shutil.which("xdotool"):
                            # The help viewer's title is the help file's first line.
                            self.assertEqual(self.help_viewer_title(xs, xvfb, program, decoys), HELP_TITLE)
            finally:
                xvfb.stop()
        finally:
            work.cleanup()

    def help_viewer_title(self, xs, xvfb, program, cwd):
        """The About box's Help: the title of the help viewer that shows (the decoy's would be
        "not ours")."""
        proc = subprocess.Popen([program, "-l"], cwd=cwd, env=xvfb.env(), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

        def wait(predicate, what):
            end = time.time() + 15
            while time.time() < end:
                found = [t for t in xs.window_tree(xvfb) if predicate(t)]
                if found:
                    return found[0]
                self.assertIsNone(proc.poll(), "the program ended before " + what)
                time.sleep(0.1)
            self.fail("no " + what)
        try:
            about = wait(lambda t: 1038 in xs.controls(t) and xs.controls(t)[1038][2]["w"] > 1, "About box")
            time.sleep(0.3)
            help_button = xs.controls(about)[1038][2]
            xs.run_tool(xvfb, "xdotool", "mousemove", str(help_button["ax"] + help_button["w"] // 2),
                        str(help_button["ay"] + help_button["h"] // 2), "click", "1")
            return wait(lambda t: t["name"] in (HELP_TITLE, "not ours"), "help viewer")["name"]
        finally:
            proc.kill()
            proc.wait()

    def test_layout_and_validators(self):
        for path in self.layout:
            with self.subTest(path=path):
                self.assertTrue(os.path.isfile(os.path.join(self.root, path)), path)
        if shutil.which("desktop-file-validate"):
            r = subprocess.run(["desktop-file-validate", os.path.join(self.root, "usr/share/applications/peelbox.desktop")],
                               capture_output=True, text=True, timeout=30)
            self.assertEqual((r.returncode, r.stdout.strip()), (0, ""), r.stdout + r.stderr)
        if shutil.which("appstreamcli"):
            r = subprocess.run(["appstreamcli", "validate", "--no-net",
                                os.path.join(self.root, "usr/share/metainfo/com.orvane.peelbox.metainfo.xml")],
                               capture_output=True, text=True, timeout=60)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_installed_programs_run(self):
        self.check_runs(self.root)

    @unittest.skipIf(shutil.which("cpack") is None or shutil.which("dpkg-deb") is None, "needs cpack and dpkg-deb")
    def test_debian_package(self):
        out = os.path.join(self.tmp.path, "deb")
        made = subprocess.run(["cpack", "-G", "DEB", "-B", out, "--config", os.path.join(BUILD, "CPackConfig.cmake")],
                              capture_output=True, text=True, timeout=300)
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
        debs = [f for f in os.listdir(out) if f.endswith(".deb")]
        self.assertEqual(len(debs), 1, os.listdir(out))
        deb = os.path.join(out, debs[0])
        contents = subprocess.run(["dpkg-deb", "--contents", deb], capture_output=True, text=True, check=True).stdout
        listed = {line.split()[-1].lstrip(".").lstrip("/") for line in contents.splitlines() if line.strip()}
        for path in self.layout:
            with self.subTest(path=path):
                self.assertIn(path, listed)
        info = subprocess.run(["dpkg-deb", "--field", deb, "Package", "Depends"], capture_output=True, text=True,
                              check=True).stdout
        self.assertIn("Package: peelbox", info)
        self.assertIn("libc6", info)  # dependencies taken from the binaries
        self.check_runs(self.dpkg_install(deb))

    def dpkg_install(self, deb):
        """dpkg -i of the package into a scratch root with its own database; returns the root."""
        if shutil.which("dpkg") is None:
            self.skipTest("needs dpkg to install the package")
        root = os.path.join(self.tmp.path, "dpkg-root")
        admin = os.path.join(root, "var/lib/dpkg")
        for folder in ("info", "updates", "triggers"):
            os.makedirs(os.path.join(admin, folder))
        open(os.path.join(admin, "status"), "w").close()
        # The maintainer scripts run outside the root (chrootless: it has no shell); the ldconfig
        # that CPack's scripts call is a no-op there, so the machine's own cache is not touched.
        stubs = os.path.join(self.tmp.path, "stubs")
        os.makedirs(stubs)
        with open(os.path.join(stubs, "ldconfig"), "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(os.path.join(stubs, "ldconfig"), 0o755)
        env = dict(os.environ, PATH=stubs + os.pathsep + os.environ.get("PATH", "") + ":/usr/sbin:/sbin")
        dpkg = ["dpkg", "--root=" + root, "--admindir=" + admin, "--log=" + os.path.join(root, "dpkg.log"),
                "--force-not-root", "--force-script-chrootless", "--force-depends", "--path-include=/*"]
        machine_status = "/var/lib/dpkg/status"
        before = os.stat(machine_status).st_mtime_ns if os.path.exists(machine_status) else None
        # The dependencies are the machine's libraries (the scratch database knows none of them).
        done = subprocess.run(dpkg + ["-i", deb], env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        if before is not None:
            self.assertEqual(os.stat(machine_status).st_mtime_ns, before, "the machine's dpkg database changed")
        status = subprocess.run(["dpkg-query", "--admindir=" + admin, "-W", "-f=${Status}", "peelbox"],
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(status.stdout, "install ok installed", status.stderr)
        listed = subprocess.run(["dpkg-query", "--admindir=" + admin, "-L", "peelbox"], capture_output=True,
                                text=True, timeout=30).stdout.split()
        for path in self.layout:
            with self.subTest(path=path):
                self.assertIn("/" + path, listed)
                self.assertTrue(os.path.isfile(os.path.join(root, path)), path)
        return root


if __name__ == "__main__":
    unittest.main()
