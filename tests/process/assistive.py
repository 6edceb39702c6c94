"""The module's window as people who use assistive technology meet it, on both builds.

ScreenReader: what a screen reader reads of the window. The Qt window through AT-SPI
(atspi_probe.py, on a private session bus that starts the accessibility bus); the Win32
window under Wine through MSAA and WinEvents (tests/tools/msaa_probe.cpp). Both give the
same JSON: the controls (name, focused, invisible), and the focus and live-region events.

UserLook: the system's settings a user chooses: a white-on-black high-contrast scheme, or
texts at 200 %. Linux: the desktop's palette and general font, through qt6ct. Wine: the
system colours and the text scale factor in the registry, as Windows keeps them.
"""

import json
import os
import shutil
import subprocess
import tempfile
import time

from private_gateway import LAUNCHER

HERE = os.path.dirname(os.path.abspath(__file__))
ATSPI_PROBE = os.path.join(HERE, "atspi_probe.py")
SYSTEM_PYTHON = "/usr/bin/python3"  # Debian's, with python3-pyatspi


class ScreenReader:
    def __init__(self, msaa_probe=None):
        self.msaa_probe = msaa_probe
        self.bus = None
        self.address = None

    def missing(self):
        """Why no screen reader can be played here, or None."""
        if LAUNCHER:
            return None if self.msaa_probe else "no MSAA probe given (--msaa-probe)"
        if shutil.which("dbus-daemon") is None:
            return "dbus-daemon is missing"
        if subprocess.run([SYSTEM_PYTHON, "-c", "import pyatspi"], capture_output=True).returncode != 0:
            return "python3-pyatspi is missing"
        return None

    def env(self):
        """What the module and the probe need: on Linux a session bus and Qt's bridge on."""
        if LAUNCHER:
            return {}
        if self.bus is None:
            # Its complaints (file limits in the namespace) and those of the buses it starts stay out of the log.
            self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            self.address = self.bus.stdout.readline().strip()
        return {"DBUS_SESSION_BUS_ADDRESS": self.address, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}

    def close(self):
        if self.bus is not None:
            self.bus.terminate()
            self.bus.wait()
            self.bus.stdout.close()
            self.bus = None

    def command(self, *args):
        if LAUNCHER:
            return [*LAUNCHER, self.msaa_probe, *args]
        return [SYSTEM_PYTHON, ATSPI_PROBE, *args]

    def tree(self, title, env):
        """The window's controls, as a screen reader lists them."""
        out = subprocess.run(self.command("tree", title), env=dict(env, **self.env()), capture_output=True,
                             text=True, timeout=60)
        assert out.returncode == 0, "no window %r for the screen reader: %s" % (title, out.stderr)
        return json.loads(out.stdout.strip().splitlines()[-1])["controls"]

    def record(self, title, seconds, env):
        """Starts recording the window's focus and live-region events; returns once the
        probe listens."""
        return Recording(self.command("events", title, str(seconds)), dict(env, **self.env()))


class ScreenReaderTests:
    """For a WholeProcessTestCase: `cls.reader`, the screen reader its tests play."""

    msaa_probe = None  # set by the script from its options

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.reader = ScreenReader(cls.msaa_probe)

    @classmethod
    def tearDownClass(cls):
        cls.reader.close()
        super().tearDownClass()


class Recording:
    def __init__(self, command, env):
        self.out = tempfile.TemporaryFile(mode="w+", encoding="utf-8")
        self.proc = subprocess.Popen(command, env=env, stdout=self.out, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while not self._lines() and time.monotonic() < deadline and self.proc.poll() is None:
            time.sleep(0.05)
        assert self._lines(), "the screen reader's probe did not start"

    def _lines(self):
        self.out.seek(0)
        return [json.loads(line) for line in self.out.read().splitlines() if line.strip()]

    def events(self, timeout=60):
        """The events, once the window has gone (or the probe's time is up)."""
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        events = [e for e in self._lines() if e["event"] != "ready"]
        self.out.close()
        return events


# A white-on-black high-contrast scheme, in QPalette's role order (qt6ct's colour scheme).
_QT_HIGH_CONTRAST = ("#ffffffff, #ff000000, #ffffffff, #ffc0c0c0, #ff808080, #ffa0a0a0, #ffffffff, #ffffffff, "
                     "#ffffffff, #ff000000, #ff000000, #ffffffff, #ff1aebff, #ff000000, #ffffff00, #ffc0c0ff, "
                     "#ff202020, #ff000000, #ff000000, #ffffffff, #ffc0c0c0")
_QT_HIGH_CONTRAST_DISABLED = _QT_HIGH_CONTRAST.replace("#ffffffff, #ff000000", "#ff3ff23f, #ff000000", 1)

# Windows' "Contraste élevé noir": the system colours a high-contrast theme sets.
_WINDOWS_HIGH_CONTRAST = {
    "Window": "0 0 0", "WindowText": "255 255 255", "ButtonFace": "0 0 0", "ButtonText": "255 255 255",
    "ButtonHilight": "255 255 255", "ButtonShadow": "255 255 255", "WindowFrame": "255 255 255",
    "Hilight": "26 235 255", "HilightText": "0 0 0", "GrayText": "63 242 63", "HotTrackingColor": "255 255 0",
}
_COLOURS_KEY = r"HKCU\Control Panel\Colors"
# A high-contrast theme draws the controls without visual styles.
_THEME_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\ThemeManager"
_TEXT_SIZE_KEY = r"HKCU\Software\Microsoft\Accessibility"


class UserLook:
    """The settings of one look for the time of a `with` block; env() is what the module
    needs to see them. `high_contrast`: white on black; `text_percent`: the text size."""

    def __init__(self, high_contrast=False, text_percent=100):
        self.high_contrast = high_contrast
        self.text_percent = text_percent
        self.saved = []  # (key, name, previous (type, data) or None)
        self.folder = None

    def __enter__(self):
        if LAUNCHER:
            values = []
            if self.high_contrast:
                values += [(_COLOURS_KEY, name, "REG_SZ", data) for name, data in _WINDOWS_HIGH_CONTRAST.items()]
                values.append((_THEME_KEY, "ThemeActive", "REG_SZ", "0"))
            if self.text_percent != 100:
                values.append((_TEXT_SIZE_KEY, "TextScaleFactor", "REG_DWORD", str(self.text_percent)))
            previous = _reg_values([(key, name) for key, name, _, _ in values])
            self.saved = [(key, name, previous.get(name)) for key, name, _, _ in values]
            _reg_batch(*[("add", key, "/v", name, "/t", kind, "/d", data, "/f") for key, name, kind, data in values])
        else:
            self.folder = tempfile.mkdtemp(prefix="valmora_look_")
            os.makedirs(os.path.join(self.folder, "qt6ct"))
            scheme = os.path.join(self.folder, "qt6ct", "contraste.conf")
            with open(scheme, "w") as f:
                f.write("[ColorScheme]\nactive_colors=%s\ndisabled_colors=%s\ninactive_colors=%s\n"
                        % (_QT_HIGH_CONTRAST, _QT_HIGH_CONTRAST_DISABLED, _QT_HIGH_CONTRAST))
            # Qt's own default size, 9 points, is the designed one.
            points = 9 * self.text_percent / 100
            with open(os.path.join(self.folder, "qt6ct", "qt6ct.conf"), "w") as f:
                f.write("[Appearance]\ncolor_scheme_path=%s\ncustom_palette=%s\nstyle=Fusion\n\n[Fonts]\n"
                        "general=\"Sans Serif,%g\"\nfixed=\"Monospace,%g\"\n"
                        % (scheme, "true" if self.high_contrast else "false", points, points))
        return self

    def __exit__(self, *exc):
        if self.saved:
            _reg_batch(*[("delete", key, "/v", name, "/f") if previous is None
                         else ("add", key, "/v", name, "/t", previous[0], "/d", previous[1], "/f")
                         for key, name, previous in self.saved])
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)

    def env(self):
        if LAUNCHER:
            return {}
        return {"QT_QPA_PLATFORMTHEME": "qt6ct", "XDG_CONFIG_HOME": self.folder}


def _reg_batch(*commands, check=True):
    """Runs `reg` commands in one Wine session: one start of Wine, not one per value (a
    batch file: Wine's command line would mangle the quotes)."""
    def quoted(argument):
        return '"%s"' % argument if " " in argument else argument
    with tempfile.TemporaryDirectory() as folder:
        batch = os.path.join(folder, "registre.bat")
        with open(batch, "w", newline="\r\n") as f:
            f.write("@echo off\n" + "".join("reg %s\n" % " ".join(quoted(a) for a in command) for command in commands))
        return subprocess.run([*LAUNCHER, "cmd", "/c", "Z:" + batch.replace("/", "\\")], capture_output=True,
                              text=True, check=check).stdout


def _reg_values(wanted):
    """{name: (type, data)} of the registry values (key, name) that exist, under the
    launcher's Wine. The names are taken as unique across the keys."""
    # A value that is not there makes its query fail: that is an answer too.
    out = _reg_batch(*[("query", key, "/v", name) for key, name in wanted], check=False) if wanted else ""
    found = {}
    names = {name for _, name in wanted}
    for line in out.splitlines():
        parts = line.split(None, 2)
        if len(parts) >= 2 and parts[0] in names and parts[1].startswith("REG_"):
            data = parts[2] if len(parts) == 3 else ""
            found[parts[0]] = (parts[1], str(int(data, 16)) if parts[1] == "REG_DWORD" else data)
    return found
