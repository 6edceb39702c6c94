"""The built executable under Xvfb: command line, dialog, browser hand-off, Annuler, screenshots."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from assistive import ScreenReaderTests, UserLook  # noqa: E402
from private_gateway import LAUNCHER, WholeProcessTestCase, module_command, start_whole_process_tests  # noqa: E402
from xsession import contrast, wait_exit  # noqa: E402

ARGS = None
PARAMETER_MESSAGE = "Configurateur Valmora - Verifiez vos paramètres !\n1. Fichier temp.\n2. Fichier config."
DIALOG_SIZE = (351, 234)
INSTRUCTION = "Une fois votre chiffrage terminé veuillez : "
# Where the texts are, in 96-dpi units of the client area (left, top, width, height).
TEXTS = {"instruction": (22, 136, 305, 13), "ou": (169, 175, 15, 13), "version": (270, 216, 57, 13)}
BACKGROUND = (4, 4)  # a spot of the window's own background


def stop(proc):
    if proc.poll() is None:
        proc.kill()
    proc.communicate()


class ProcessTest(ScreenReaderTests, WholeProcessTestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def env(self, extra=None):
        env = self.x.env(self.gateway.env())
        env.update(extra or {})
        return env

    def start(self, *args, extra_env=None):
        proc = subprocess.Popen(module_command(ARGS.exe, *args), env=self.env(extra_env), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        self.addCleanup(stop, proc)  # a failed check leaves no window for the next test
        return proc

    def write_config(self, configurateur):
        path = os.path.join(self.dir, "config.ini")
        with open(path, "w", encoding="cp1252", newline="\r\n") as f:
            f.write("[General]\nVersion=1\nConfigurateur=%s\n[Utilisateur]\nIdentifiant=a@b.fr\n"
                    "MotDePasse=x\n" % configurateur)
        return path

    def test_wrong_argument_count_shows_only_the_parameter_message(self):
        for args in ([], ["retour.xml"], ["retour.xml", self.write_config("vestiora"), "trois"]):
            with self.subTest(count=len(args)):
                self.gateway.reset()
                proc = self.start(*args)
                box = self.x.wait_window("^Configurateur Valmora$")
                time.sleep(0.2)
                self.assertEqual(len(self.x.windows("Configurateur")), 1, "only the message box is shown")
                self.assertNotEqual(self.x.geometry(box)[2:], DIALOG_SIZE)
                self.assertIsNone(proc.poll(), "the module waits for the message to be dismissed")
                self.x.press_return(box)
                code, err = wait_exit(proc)
                self.assertEqual(code, 0)
                self.assertIn(PARAMETER_MESSAGE, err)
                self.assertEqual(self.gateway.requests(), [], "a request went out")

    def test_an_executable_without_its_window_says_so_and_sends_nothing(self):
        if LAUNCHER:
            self.skipTest("the Windows executable is one file")
        alone = shutil.copy2(ARGS.exe, self.dir)
        self.gateway.reset()
        proc = subprocess.Popen([alone, os.path.join(self.dir, "retour.xml"), self.write_config("vestiora")],
                                env=self.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(stop, proc)
        code, err = wait_exit(proc)
        self.assertEqual(code, 1)
        self.assertIn("Le module est incomplet : sa fenêtre", err)
        self.assertIn("Réinstallez le module.", err)
        self.assertEqual(self.gateway.requests(), [], "a request went out")
        self.assertEqual(self.x.windows("Configurateur"), [])

    def test_dialog_shows_configuration_and_annuler_ends_with_exit_zero(self):
        os.makedirs(ARGS.artifacts, exist_ok=True)
        missing = self.reader.missing()
        for configurateur, brand, other in (("vestiora", "Vestiora", "Duranel"), ("duranel", "Duranel", "Vestiora")):
            with self.subTest(configurateur=configurateur):
                result = os.path.join(self.dir, "retour.xml")
                proc = self.start(result, self.write_config(configurateur),
                                  extra_env=None if missing else self.reader.env())
                self.gateway.reset()
                title = "Veltrano - Configurateur %s" % configurateur
                window = self.x.wait_window("^%s$" % title)
                self.assertEqual(self.x.geometry(window)[2:], DIALOG_SIZE)
                opened = self.gateway.wait_browser()
                self.assertRegex(opened[0], r"^https://%s/configurateur\?jeton=[0-9a-f]+$" % ARGS.gateway_host)
                time.sleep(0.3)
                if not missing:
                    self.check_screen_reader_view(title, brand, other)
                self.x.screenshot(ARGS.screenshot_tool,
                                  os.path.join(ARGS.artifacts, "dialog_%s.png" % configurateur))
                self.x.click(window, 202 + 62, 158 + 25)  # "Annuler"
                self.assertEqual(wait_exit(proc)[0], 0)
                self.assertFalse(os.path.exists(result))
        if missing:
            self.skipTest("no screen reader's view: " + missing)

    def check_screen_reader_view(self, title, brand, other):
        """Once logged in: every control shown has a name, the logo its brand, the hidden
        logo is not shown, and « Récupérer le devis » has the focus (Enter retrieves)."""
        self.x.focus(self.x.wait_window("^%s$" % title))  # back from the browser
        controls = self.reader.tree(title, self.env())
        shown = {c["name"]: c for c in controls if not c["invisible"]}
        self.assertNotIn("", shown, controls)
        self.assertIn(brand, shown)
        self.assertNotIn(other, [c["name"] for c in controls])
        for name in ("Récupérer le devis", "Annuler", INSTRUCTION, "ou ", "Version 1.3 du 08/01/2024"):
            self.assertIn(name, shown)
        self.assertEqual([c["name"] for c in controls if c["focused"]], ["Récupérer le devis"], controls)

    def test_high_contrast_and_large_text_keep_every_text_readable(self):
        """The window follows the user's scheme and text size: every text stays whole and
        stands out from its background. Screenshots: dialog_contraste_eleve.png,
        dialog_texte_200.png."""
        os.makedirs(ARGS.artifacts, exist_ok=True)
        for name, look, scale, dark in (("contraste_eleve", UserLook(high_contrast=True), 1, True),
                                        ("texte_200", UserLook(text_percent=200), 2, False)):
            with self.subTest(look=name), look:
                result = os.path.join(self.dir, "retour.xml")
                proc = self.start(result, self.write_config("vestiora"), extra_env=look.env())
                self.gateway.reset()
                window = self.x.wait_window("^Veltrano - Configurateur vestiora$")
                self.gateway.wait_browser()
                time.sleep(0.5)
                wx, wy, width, height = self.x.geometry(window)
                self.assertEqual((width, height), (DIALOG_SIZE[0] * scale, DIALOG_SIZE[1] * scale))
                self.x.screenshot(ARGS.screenshot_tool, os.path.join(ARGS.artifacts, "dialog_%s.png" % name),
                                  (wx, wy, width, height))
                rows = self.x.pixels(ARGS.screenshot_tool, (wx, wy, width, height))
                background = rows[BACKGROUND[1] * scale][BACKGROUND[0] * scale]
                self.assertEqual(contrast(background, (0, 0, 0)) < contrast(background, (255, 255, 255)), dark,
                                 "background %r" % (background,))
                for text, (x, y, w, h) in TEXTS.items():
                    seen = {rows[y * scale + j][x * scale + i] for j in range(h * scale) for i in range(w * scale)}
                    self.assertGreaterEqual(max(contrast(background, c) for c in seen), 4.5, text)
                self.x.click(window, (202 + 62) * scale, (158 + 25) * scale)  # "Annuler"
                self.assertEqual(wait_exit(proc)[0], 0)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--screenshot-tool", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--gateway-host", required=True)
    parser.add_argument("--msaa-probe", help="tests/tools/msaa_probe.exe, to read the Windows build's window")
    ARGS, argv = start_whole_process_tests(parser)
    ScreenReaderTests.msaa_probe = ARGS.msaa_probe
    unittest.main(argv=argv)


if __name__ == "__main__":
    main()
