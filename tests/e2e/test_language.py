"""The shell in its users' languages: the error page, a dialog and the find bar under a
Persian and a German locale (built into the build directory, see po/CMakeLists.txt), each
checked in the page's own DOM and on the screen: the translated words, the direction (right
to left in Persian) and Persian digits."""
import os
import socket
import subprocess
import time
import unittest

from e2e import BUILD, PANEL_URL, ShellTestCase, wait_for, wait_window, x
from test_builtins import LiveHost

# Runs in the error page: what it shows and where its title's box is.
ERROR_SCRIPT = """
if (location.protocol === 'quelt-error:') {
  const text = (id) => document.getElementById(id).textContent;
  await new Promise((r) => setTimeout(r, 100));
  const box = document.getElementById('title').getBoundingClientRect();
  report({title: text('title'), explanation: text('explanation'), countdown: text('countdown'),
          button: text('retry'), dir: document.documentElement.dir, lang: document.documentElement.lang,
          direction: getComputedStyle(document.getElementById('title')).direction,
          box: [box.left, box.top, box.width, box.height], scale: devicePixelRatio});
}
"""

PAGE = "<!doctype html><title>panel</title><body><p>panel needle</p></body>"

LANGUAGES = {
    "fa": {"locale": "fa_IR.UTF-8", "title": "اتصال به سرور ممکن نیست", "button": "تلاش دوباره",
           "countdown": "تلاش دوباره تا ۲ ثانیهٔ دیگر.", "dir": "rtl", "dialog": "درخواست اجازه"},
    "de": {"locale": "de_DE.UTF-8", "title": "Keine Verbindung zum Server", "button": "Erneut versuchen",
           "countdown": "Neuer Versuch in 2 Sekunden.", "dir": "ltr", "dialog": "Berechtigungsanfrage"},
}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def gray(wid, left, top, width, height):
    """The pixels of a part of window wid's content, 8-bit gray, row by row."""
    shot = subprocess.run(["import", "-window", wid, "png:-"], capture_output=True, timeout=30).stdout
    return subprocess.run(["convert", "png:-", "-crop", "%dx%d+%d+%d" % (width, height, left, top), "+repage",
                           "-colorspace", "gray", "-depth", "8", "gray:-"],
                          input=shot, capture_output=True, timeout=30).stdout


def ink_columns(pixels, width, dark=128):
    """The first and last column of pixels that holds any dark pixel; None when none does."""
    columns = [c for c in range(width) if any(pixels[r * width + c] < dark for r in range(len(pixels) // width))]
    return (columns[0], columns[-1]) if columns else None


class LanguageTest(ShellTestCase):
    def setUp(self):
        super().setUp()
        self.add_pages({"app/plotmark": PAGE})

    def in_language(self, lang):
        env = dict(self.env)
        env.pop("LANGUAGE", None)
        env["LC_ALL"] = LANGUAGES[lang]["locale"]
        env["LOCPATH"] = os.path.join(BUILD, "locales")
        return env

    def live(self, url, script, env, **kw):
        host = LiveHost(self, url, script, env=env, **kw)
        self.addCleanup(host.close)
        return host

    def test_the_error_page_in_persian_and_german(self):
        # The first retry after 2 s, whatever the default: the countdown starts at two.
        self.host_limits["retry-start"] = 2
        for lang, want in LANGUAGES.items():
            with self.subTest(lang=lang):
                port = free_port()
                host = self.live("https://127.0.0.1:%d/app/plotmark" % port, ERROR_SCRIPT, self.in_language(lang),
                                 every_load=True, extra=["--direct", "127.0.0.1"])
                page = host.next("title", timeout=20)
                self.assertEqual(page, want["title"])
                shown = host.seen[-1]
                self.assertEqual(shown["button"], want["button"])
                self.assertEqual(shown["dir"], want["dir"])
                self.assertEqual(shown["direction"], want["dir"])
                self.assertEqual(shown["lang"], lang)
                self.assertIn("127.0.0.1", shown["explanation"])
                # The countdown's first line, its number in the language's digits.
                self.assertEqual(shown["countdown"], want["countdown"])
                # On the screen: the title's text starts at the right edge of its box in
                # Persian, at the left in German.
                wid = wait_window(host.proc.pid)
                scale = shown["scale"]
                left, top, width, height = (int(v * scale) for v in shown["box"])
                ink = wait_for(lambda: ink_columns(gray(wid, left, top, width, height), width), timeout=10)
                self.assertTrue(ink, "no title on the screen")
                gap_left, gap_right = ink[0], width - 1 - ink[1]
                if want["dir"] == "rtl":
                    self.assertLess(gap_right, 10, (gap_left, gap_right))
                    self.assertGreater(gap_left, 50, (gap_left, gap_right))
                else:
                    self.assertLess(gap_left, 10, (gap_left, gap_right))
                    self.assertGreater(gap_right, 50, (gap_left, gap_right))
                host.close()

    def test_a_dialog_and_the_find_bar_follow_the_language(self):
        # The permission dialog's title in the language; the find bar laid out in the
        # language's direction: its search entry (the white field) at the right in Persian.
        script = "Notification.requestPermission(); await new Promise(() => {});"
        for lang, want in LANGUAGES.items():
            with self.subTest(lang=lang):
                host = self.live(PANEL_URL, script, self.in_language(lang))
                named = lambda: x("xdotool", "search", "--onlyvisible", "--name", "^%s$" % want["dialog"]).split()
                dialog = wait_for(named, timeout=20)
                self.assertTrue(dialog, "no dialog titled %r" % want["dialog"])
                subprocess.run(["xdotool", "windowactivate", "--sync", dialog[0]], check=False)
                subprocess.run(["xdotool", "key", "Escape"], check=True)
                self.assertTrue(wait_for(lambda: not named(), timeout=10), "the dialog stays")
                wid = wait_window(host.proc.pid)
                subprocess.run(["xdotool", "windowactivate", "--sync", wid], check=False)
                subprocess.run(["xdotool", "mousemove", "--window", wid, "300", "300", "click", "1"], check=True)
                subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+f"], check=True)
                width = int(x("xdotool", "getwindowgeometry", wid).split("Geometry: ")[1].split("x")[0])

                def entry_columns():
                    # The find bar is the row at the top; the white field is its entry.
                    pixels = gray(wid, 0, 4, width, 24)
                    white = [c for c in range(width) if all(pixels[r * width + c] > 250 for r in range(8, 16))]
                    return (white[0], white[-1]) if 100 < len(white) < width / 2 else None

                entry = wait_for(entry_columns, timeout=10)
                self.assertTrue(entry, "no find bar")
                middle = (entry[0] + entry[1]) / 2
                if want["dir"] == "rtl":
                    self.assertGreater(middle, width / 2, entry)
                else:
                    self.assertLess(middle, width / 2, entry)
                host.close()


if __name__ == "__main__":
    unittest.main()
