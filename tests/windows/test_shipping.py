"""The Windows shipping build (build/windows-release) as it leaves the maker: both modules (Sostra's
and Sostra Audio's) signed with the certificate it was given, stripped with their debug
information kept beside them, on the maker's real services, and named apart from a test build's
installer.

scripts/test-windows.sh makes a throw-away code-signing certificate and builds the shipping build
signed with it before the tests run. SOSTRA_SHIPPING_BUILD names that build folder,
SOSTRA_TEST_CERTIFICATE the certificate (PEM); SOSTRA_TEST_INSTALLER and SOSTRA_TEST_VST3 this
test build's installer and bundle, which are not signed and talk to the loopback services;
SOSTRA_WINE names wine and WINEPREFIX the test run's prefix, where the installer is run. With
SOSTRA_REQUIRE_ALL_TESTS=1 (the test command) a missing piece fails a test; otherwise it skips.
"""

import json
import os
import re
import shutil
import subprocess
import unittest
from pathlib import Path

from wine_prefix import PREFIX, REQUIRE_ALL, WINE, drive_c, gone, registry_values, run_command_line, run_windows, windows_path

SHIPPING_BUILD = Path(os.environ.get("SOSTRA_SHIPPING_BUILD", ""))
CERTIFICATE = os.environ.get("SOSTRA_TEST_CERTIFICATE", "")
VERSION = os.environ.get("SOSTRA_VERSION", "")
TEST_INSTALLER = os.environ.get("SOSTRA_TEST_INSTALLER", "")
TEST_BUNDLE = os.environ.get("SOSTRA_TEST_VST3", "")
OBJDUMP = os.environ.get("SOSTRA_OBJDUMP", "")
CMAKE = os.environ.get("SOSTRA_CMAKE", "cmake")
SOURCE = Path(os.environ.get("SOSTRA_SOURCE_DIR", Path(__file__).resolve().parents[2]))

# The plug-ins the installer carries, by product name: each bundle and its module are named so.
PRODUCTS = ("Sostra", "Sostra Audio")
VST3_FOLDER = ("Program Files", "Common Files", "VST3")
APP_FOLDER = ("Program Files", "MALVEX", "Sostra")
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\MALVEX Sostra"

# A module talking to services on this machine names such an address in a URL. (The bare words
# "127.0.0.1" and "localhost" are in every build: the update checker recognises a local feed.)
LOOPBACK_URLS = ("://127.", "://localhost", "://[::1]", "://0.0.0.0")


def shipping_services():
    """The services address the shipping preset pins: the maker's real one."""
    presets = json.loads((SOURCE / "CMakePresets.json").read_text())
    preset = next(p for p in presets["configurePresets"] if p["name"] == "windows-release")
    return preset["cacheVariables"]["SOSTRA_SERVICES_BASE_URL"]


def shipping_installer():
    return SHIPPING_BUILD / f"Sostra-{VERSION}-windows-x64-setup.exe"


def module_in(bundle):
    """A bundle's module: (Sostra.vst3/)Contents/x86_64-win/Sostra.vst3."""
    return Path(bundle, "Contents", "x86_64-win", Path(bundle).name)


def packed_module(product):
    """The stripped, signed module the installer carries."""
    return module_in(SHIPPING_BUILD / "installer" / f"{product}.vst3")


def installed_bundle(product):
    return drive_c(*VST3_FOLDER, f"{product}.vst3")


def names_text(data, text):
    """Whether a module's bytes hold the text, as UTF-8 or as UTF-16 (JUCE keeps either)."""
    return text.encode() in data or text.encode("utf-16-le") in data


def names_loopback(data):
    lowered = data.lower()
    return any(names_text(lowered, url) for url in LOOPBACK_URLS)


def verify(path):
    """osslsigncode's verdict on a file's signature against the test certificate, and what it said."""
    result = subprocess.run(["osslsigncode", "verify", "-CAfile", CERTIFICATE, "-in", str(path)],
                            capture_output=True, text=True, timeout=120)
    return result.returncode == 0, result.stdout + result.stderr


def signed_name(output):
    """The name a verified signature carries, which Windows shows when it asks about the file."""
    found = re.search(r"^\s*Text description: (.*?)\s*$", output, re.MULTILINE)
    return found[1] if found else None


def missing_pieces(*needs):
    reasons = []
    if "build" in needs and not (SHIPPING_BUILD.name and shipping_installer().is_file()):
        reasons.append(f"no shipping build with its installer in '{SHIPPING_BUILD}' (scripts/test-windows.sh builds it)")
    if "signing" in needs:
        if not shutil.which("osslsigncode"):
            reasons.append("osslsigncode is not installed")
        if not (CERTIFICATE and Path(CERTIFICATE).is_file()):
            reasons.append(f"no test certificate at '{CERTIFICATE}' (scripts/test-windows.sh makes it)")
    if "objdump" in needs and not (OBJDUMP and shutil.which(OBJDUMP)):
        reasons.append("no objdump for the Windows build")
    if "wine" in needs and not (PREFIX.name and shutil.which(WINE)):
        reasons.append("wine and WINEPREFIX are needed to install")
    return reasons


class Shipping(unittest.TestCase):
    def require(self, *needs):
        reasons = missing_pieces(*needs)
        if reasons and REQUIRE_ALL:
            self.fail("; ".join(reasons))
        if reasons:
            self.skipTest("; ".join(reasons))

    def test_services_on_this_machine_or_without_https_make_a_test_build(self):
        cases = [
            ("https://api.malvex.com", "shipping"),
            ("https://api.malvex.com:443/v1", "shipping"),
            ("https://127.0.0.1.example.com", "shipping"),
            ("https://[2001:db8::1]/", "shipping"),
            ("http://127.0.0.1:47193", "test"),
            ("https://127.0.0.1:47193", "test"),
            ("https://127.1", "test"),
            ("https://LocalHost./x", "test"),
            ("https://api.localhost", "test"),
            ("https://[::1]:8443", "test"),
            ("https://[0:0:0:0:0:0:0:1]", "test"),
            ("https://0.0.0.0", "test"),
            ("https://user@127.0.0.1/", "test"),
            ("http://api.malvex.com", "test"),
            ("ftp://api.malvex.com", "test"),
            ("https://", "test"),
            ("", "test"),
        ]
        for url, kind in cases:
            with self.subTest(url=url):
                result = subprocess.run([CMAKE, f"-DURL={url}", "-P", str(SOURCE / "cmake" / "SostraServices.cmake")],
                                        capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr.strip(), kind)
        self.assertTrue(shipping_services().startswith("https://"))

    def test_only_the_shipping_build_makes_the_shipping_installer(self):
        self.require("build")
        test_installer = Path(TEST_INSTALLER)
        self.assertEqual(test_installer.name, f"Sostra-{VERSION}-windows-x64-test-setup.exe")
        self.assertTrue(test_installer.is_file(), test_installer)
        self.assertFalse((test_installer.parent / shipping_installer().name).exists(),
                         "the test build holds a file with the shipping installer's name")
        self.assertFalse((SHIPPING_BUILD / test_installer.name).exists())

        cache = (SHIPPING_BUILD / "CMakeCache.txt").read_text()
        self.assertIn(f"SOSTRA_SERVICES_BASE_URL:STRING={shipping_services()}\n", cache)
        for option in ("SOSTRA_BUILD_TESTS", "SOSTRA_BUILD_BENCHMARKS", "SOSTRA_BUILD_TOOLS"):
            self.assertRegex(cache, rf"\n{option}:BOOL=OFF\n")
        self.assertRegex(cache, r"\nCMAKE_BUILD_TYPE:STRING=Release\n")

    def test_packed_modules_are_stripped_and_link_their_debug_information(self):
        self.require("build", "objdump")

        def sections(path):
            result = subprocess.run([OBJDUMP, "-h", str(path)], capture_output=True, text=True, timeout=120)
            self.assertEqual(result.returncode, 0, result.stderr)
            return set(re.findall(r"^\s*\d+\s+(\S+)", result.stdout, re.MULTILINE))

        for product in PRODUCTS:
            with self.subTest(product):
                packed, debug = packed_module(product), SHIPPING_BUILD / f"{product}.vst3.debug"
                shipped = sections(packed)
                self.assertIn(".gnu_debuglink", shipped)
                self.assertFalse({s for s in shipped if s.startswith(".debug")}, "debug information left in the shipped module")
                # Its own debug file: each module's addresses are its own.
                self.assertIn(f"{product}.vst3.debug\0".encode(), packed.read_bytes())
                # Line tables and function descriptions: what a crash address is looked up in.
                self.assertLessEqual({".debug_info", ".debug_line"}, sections(debug))

    def test_modules_and_installer_are_signed_with_the_certificate(self):
        self.require("build", "signing")
        # Each under its own product's name.
        signed = [(packed_module(product), product) for product in PRODUCTS] + [(shipping_installer(), "Sostra")]
        for path, name in signed:
            with self.subTest(path=path.name):
                ok, output = verify(path)
                self.assertTrue(ok, output)
                self.assertEqual(signed_name(output), name, output)

        # Unsigned files fail the same check: the modules as built, the test build's installer.
        built = [module_in(bundle) for bundle in SHIPPING_BUILD.glob("*_artefacts/*/VST3/*.vst3")]
        self.assertEqual(sorted(path.name for path in built), sorted(f"{product}.vst3" for product in PRODUCTS))
        for path in (*built, Path(TEST_INSTALLER)):
            with self.subTest(unsigned=str(path)):
                ok, output = verify(path)
                self.assertFalse(ok, output)

    def test_installed_modules_and_uninstaller_are_signed_and_name_only_the_real_services(self):
        self.require("build", "signing", "wine")
        self.assertTrue(TEST_BUNDLE, "SOSTRA_TEST_VST3 names the test build's bundle")
        services = shipping_services()

        # The check below tells a test build's module apart, or it proves nothing.
        test_module = module_in(TEST_BUNDLE).read_bytes()
        self.assertTrue(names_loopback(test_module), "the test build's module names no loopback address")
        self.assertTrue(names_loopback("x http://127.0.0.1:47193/api".encode("utf-16-le")))
        self.assertFalse(names_text(test_module, services))

        uninstaller = drive_c(*APP_FOLDER, "Uninstall Sostra.exe")
        run_windows(windows_path(shipping_installer()), "/S")
        try:
            self.assertTrue(uninstaller.is_file(), uninstaller)
            ok, output = verify(uninstaller)
            self.assertTrue(ok, output)
            for product in PRODUCTS:
                with self.subTest(installed=product):
                    module = module_in(installed_bundle(product))
                    self.assertTrue(module.is_file(), module)
                    ok, output = verify(module)
                    self.assertTrue(ok, output)

                    data = module.read_bytes()
                    self.assertEqual(data, packed_module(product).read_bytes(), "the installer carries another module than the signed one")
                    self.assertTrue(names_text(data, services), f"the installed module does not name {services}")
                    self.assertFalse(names_loopback(data), "the installed module names a loopback address")
        finally:
            self.uninstall(uninstaller)

        self.assertEqual([product for product in PRODUCTS if installed_bundle(product).exists()], [])
        self.assertFalse(drive_c("Program Files", "MALVEX").exists())

    def uninstall(self, uninstaller):
        """Runs the quiet uninstall command that the installer registered, as deployment tools run
        it, and waits for the uninstaller's own file and folders to go after it."""
        entry = registry_values(UNINSTALL_KEY)
        if entry is not None:
            self.assertEqual(run_command_line(entry["QuietUninstallString"]), 0)
        self.assertTrue(gone(uninstaller.parent.parent), list(uninstaller.parent.parent.rglob("*")))
        self.assertIsNone(registry_values(UNINSTALL_KEY), "the uninstaller left its registry key")


if __name__ == "__main__":
    unittest.main()
