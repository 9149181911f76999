#!/usr/bin/env python3
"""Acceptance test: the built program, driven through its window as a person would.

Starts an Xvfb display of its own, runs tavrel-converter on it with a fresh home folder per
journey, and uses only the pointer, the keyboard and the clipboard (xdotool, xclip) to work the
window and its dialogs. Results are judged by what a person could check: the PDFs written, their
text (pdftotext), the texts copied out of the window's fields, and screenshots of the screen.

Qt draws message boxes and the progress bar itself, so their texts are read off screenshots
with OCR (tesseract, on an enlarged black and white copy) and compared loosely: blanks and case
do not count. Screenshots of each step are kept for a person to look at; with --keep, the
pictures given to the OCR stay in the work folder's ocr/ folder.

Usage: acceptance.py --program PATH --books DIR [--samples-text DIR] [--shots DIR]
                     [--journeys 1,2,...] [--keep]
"""

import argparse
import collections
import hashlib
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
from pathlib import Path

MAIN_TITLE = "Tavrel Converter Software"
APP_TITLE = "Tavrel Converter"
ERROR_TITLE = "Application Error"
FILES_TITLE = "Add File(s) - Hold Ctrl to select multiple files"
FOLDER_TITLE = "Please select folder:"

# Control rectangles in twips (15 to a pixel), relative to the window's client area.
CONTROLS = {
    "ListView1": (120, 120, 7800, 2535),
    "ProgressBar1": (120, 6160, 7800, 405),
    "PushButton1": (120, 2750, 3840, 405),  # Add MOBI File(s)
    "PushButton4": (4080, 2750, 3840, 405),  # Add All MOBI File(s) In Folder
    "PushButton2": (120, 5640, 7800, 405),  # Start Converting
    "PushButton6": (120, 3260, 3840, 405),  # Clear List
    "PushButton7": (4080, 3260, 3840, 405),  # Load Sample/Example Files
    "Frame5": (120, 3710, 7800, 1815),
    "Option1": (120 + 240, 3710 + 300, 3615, 255),
    "Option2": (120 + 240, 3710 + 1410, 3615, 255),
    "Frame3": (120 + 480, 3710 + 540, 6840, 810),
    "Text1": (120 + 480 + 240, 3710 + 540 + 300, 5670, 345),
    "PushButton9": (120 + 480 + 6000, 3710 + 540 + 300, 600, 345),  # "..."
}
WINDOW_SIZE = (536, 446)

# A conversion of one small book takes a few seconds; leave room for a loaded machine.
SECONDS_PER_BOOK = 40
WINDOW_TIMEOUT = 30
# A field that takes no input copies nothing, so no event ends the wait for its text: it is
# watched this long instead, and only where nothing is the expected answer.
NOTHING_COPIED_WATCH = 3


class JourneyFailed(Exception):
    pass


# A message box as a person sees it: its size in pixels and the text read off it.
Box = collections.namedtuple("Box", "width height text")


def check(condition, message):
    if not condition:
        raise JourneyFailed(message)


def log(text):
    print(text, flush=True)


def normalised(text):
    return " ".join(text.split()).lower()


def wait_until(condition, what, timeout=WINDOW_TIMEOUT):
    """Polls condition until it gives something true and returns that; fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise JourneyFailed("%s did not happen within %d s" % (what, timeout))
        time.sleep(0.05)


def letters(text):
    """Only the letters and digits: what OCR gets right even when it misjudges a gap or a dot."""
    return re.sub(r"[\W_]", "", text.lower())


def posix_ere_escape(text):
    return re.sub(r"([][.()*+?{}|^$\\])", r"\\\1", text)


def sha256(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


# ------------------------------------------------------------------------------------- display


class Screen:
    """An Xvfb display of our own, with the tools that act on it."""

    def __init__(self, work):
        self.work = work
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL,
            stderr=open(work / "xvfb.log", "wb"))
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 30
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n") and time.monotonic() < deadline:
                chunk = pipe.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            self.close()
            raise RuntimeError("Xvfb did not start (see %s)" % (work / "xvfb.log"))
        self.display = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.display)
        self.clipboard_owners = []
        self.reader = Reader(work)
        log("Xvfb on display %s" % self.display)

    def close(self):
        for owner in getattr(self, "clipboard_owners", []):
            if owner.poll() is None:
                owner.terminate()
            owner.wait()
        if self.xvfb.poll() is None:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait()

    def tool(self, *args, check_rc=True, input_text=None, timeout=15):
        result = subprocess.run(list(args), env=self.env, capture_output=True, text=True,
                                input=input_text, timeout=timeout)
        if check_rc and result.returncode != 0:
            raise RuntimeError("%s failed (%d): %s" % (" ".join(args), result.returncode,
                                                       result.stderr.strip()))
        return result.stdout

    def xdotool(self, *args, check_rc=True):
        return self.tool("xdotool", *args, check_rc=check_rc)

    # Windows, found by their exact title.
    def windows(self, title):
        out = self.xdotool("search", "--onlyvisible", "--name",
                           "^%s$" % posix_ere_escape(title), check_rc=False)
        found = []
        for line in out.split():
            # xdotool matches without regard to case; the title must match exactly.
            name = self.xdotool("getwindowname", line, check_rc=False).rstrip("\n")
            if name == title:
                found.append(line)
        return found

    def geometry(self, window):
        out = self.xdotool("getwindowgeometry", "--shell", window)
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return {k: int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT")}

    # Pointer and keyboard.
    # Pointer and keyboard. The program takes input events in the order they are sent, so what
    # an event does is waited for where it shows, not after each event.
    def pointer(self):
        out = self.xdotool("getmouselocation", "--shell")
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["X"]), int(values["Y"])

    def click(self, x, y):
        # Waiting for a move that is not needed would never end.
        if self.pointer() != (x, y):
            self.xdotool("mousemove", "--sync", str(x), str(y))
        self.xdotool("click", "1")

    def key(self, *keys):
        for k in keys:
            self.xdotool("key", k)

    def type(self, text):
        self.xdotool("type", "--delay", "40", text)

    def focus(self, window):
        self.xdotool("windowfocus", "--sync", window)

    # Clipboard: an xclip of ours owns it in the foreground and ends when another program takes
    # it over, which tells that the program has copied.
    def set_clipboard(self, text):
        """Puts text on the clipboard; returns the xclip that serves it."""
        owner = subprocess.Popen(["xclip", "-selection", "clipboard", "-i", "-quiet"],
                                 env=self.env, stdin=subprocess.PIPE,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.clipboard_owners.append(owner)
        owner.stdin.write(text.encode())
        owner.stdin.close()
        wait_until(lambda: self.clipboard() == text, "putting %r on the clipboard" % text)
        return owner

    def clipboard(self):
        result = subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=self.env,
                                capture_output=True, timeout=15)
        return result.stdout.decode("utf-8", "replace") if result.returncode == 0 else None

    def paste(self, text):
        """Replaces the focused field's text by pasting (typing would fight the completer);
        returns the clipboard's owner, which serves the paste."""
        owner = self.set_clipboard(text)
        self.key("ctrl+a", "ctrl+v")
        return owner

    def copy_field(self, owner, timeout=WINDOW_TIMEOUT):
        """Copies the focused field's whole text; "" when the program copied nothing, seen as
        owner still holding the clipboard after timeout. Every key sent before is handled once
        the program has taken the clipboard over."""
        self.key("ctrl+a", "ctrl+c")
        deadline = time.monotonic() + timeout
        while owner.poll() is None:
            if time.monotonic() > deadline:
                return ""
            time.sleep(0.05)
        return self.clipboard() or ""

    def field_text(self, timeout=WINDOW_TIMEOUT):
        """The focused field's whole text, copied out through the clipboard."""
        sentinel = "-- nothing copied %d --" % random.randrange(10 ** 9)
        return self.copy_field(self.set_clipboard(sentinel), timeout)

    def enter(self, text, typed=False):
        """Replaces the focused field's text and makes sure all of it arrived."""
        got = None
        for _attempt in range(3):
            if typed:
                self.key("ctrl+a")
                self.type(text)
                got = self.field_text()
            else:
                # Copied back while the pasted text's owner still holds the clipboard: the
                # paste has been served by the time the program takes the clipboard over.
                got = self.copy_field(self.paste(text))
            if got == text:
                return
        raise JourneyFailed("the field holds %r instead of %r" % (got, text))

    # Screenshots.
    def screenshot(self, path):
        self.tool("import", "-window", "root", str(path), timeout=60)

    def pixels(self, window="root"):
        """The whole screen, or one window's contents, for reading pixels."""
        data = subprocess.run(["import", "-window", window, "-depth", "8", "ppm:-"],
                              env=self.env, capture_output=True, timeout=60, check=True).stdout
        fields = []
        pos = 0
        while len(fields) < 4:
            while data[pos:pos + 1].isspace():
                pos += 1
            if data[pos:pos + 1] == b"#":
                pos = data.index(b"\n", pos) + 1
                continue
            end = pos
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[pos:end])
            pos = end
        pos += 1
        check(fields[0] == b"P6", "screenshot is not a PPM picture")
        width, height, maxval = int(fields[1]), int(fields[2]), int(fields[3])
        step = 1 if maxval < 256 else 2
        return Picture(width, height, data[pos:], step)


class Picture:
    def __init__(self, width, height, data, step):
        self.width, self.height, self.data, self.step = width, height, data, step

    def rgb(self, x, y):
        i = (y * self.width + x) * 3 * self.step
        d, s = self.data, self.step
        return d[i], d[i + s], d[i + 2 * s]

    def region(self, left, top, width, height):
        return [self.rgb(x, y) for y in range(top, top + height) for x in range(left, left + width)]

    def dark_count(self, left, top, width, height, limit=110):
        return sum(1 for r, g, b in self.region(left, top, width, height)
                   if (r * 299 + g * 587 + b * 114) // 1000 < limit)

    def crop(self, left, top, width, height):
        rows = [bytes(v for pixel in self.region(left, y, width, 1) for v in pixel)
                for y in range(top, top + height)]
        return Picture(width, height, b"".join(rows), 1)

    def ink_rows(self, tolerance=40):
        """Bands of rows (first, last) that hold anything other than the background colour."""
        counts = {}
        for pixel in self.region(0, 0, self.width, self.height):
            counts[pixel] = counts.get(pixel, 0) + 1
        background = max(counts, key=counts.get)
        bands = []
        for y in range(self.height):
            inked = any(sum(abs(a - b) for a, b in zip(pixel, background)) > tolerance
                        for pixel in self.region(0, y, self.width, 1))
            if inked and bands and bands[-1][1] == y - 1:
                bands[-1][1] = y
            elif inked:
                bands.append([y, y])
        return [tuple(band) for band in bands]

    def gray_pgm(self):
        gray = bytes((r * 299 + g * 587 + b * 114) // 1000
                     for r, g, b in self.region(0, 0, self.width, self.height))
        return b"P5\n%d %d\n255\n" % (self.width, self.height) + gray


class Reader:
    """Reads the text in a picture as a person would: tesseract on an enlarged black and white
    copy, since Qt draws the message boxes and the progress bar itself."""

    def __init__(self, work):
        self.folder = work / "ocr"
        self.folder.mkdir(exist_ok=True)
        self.count = 0
        # Tesseract's threads only fight the converter for the two cores.
        self.env = dict(os.environ, OMP_THREAD_LIMIT="1")

    def read(self, picture, single_line=False, threshold=55):
        self.count += 1
        source = self.folder / ("%03d.pgm" % self.count)
        enlarged = self.folder / ("%03d.png" % self.count)
        source.write_bytes(picture.gray_pgm())
        subprocess.run(["convert", str(source), "-resize", "300%", "-threshold", "%d%%" % threshold,
                        "-bordercolor", "white", "-border", "20", str(enlarged)],
                       check=True, capture_output=True, timeout=60)
        result = subprocess.run(["tesseract", str(enlarged), "stdout", "-l", "eng",
                                 "--psm", "7" if single_line else "6"],
                                capture_output=True, env=self.env, timeout=60)
        check(result.returncode == 0, "tesseract failed: %s"
              % result.stderr.decode(errors="replace").strip())
        return result.stdout.decode("utf-8", "replace")


# ------------------------------------------------------------------------------------- program


class Program:
    """One run of tavrel-converter on the test display, with its own home and temporary folder."""

    def __init__(self, screen, executable, home, temp, log_path, path_first=None):
        self.screen = screen
        env = dict(screen.env)
        for name in ("QT_QPA_PLATFORM", "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE",
                     "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "SESSION_MANAGER",
                     "DBUS_SESSION_BUS_ADDRESS", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                     "CALIBRE_CONFIG_DIRECTORY", "TMPDIR"):
            env.pop(name, None)
        runtime = home.parent / (home.name + "-runtime")
        runtime.mkdir(mode=0o700, exist_ok=True)
        env.update(HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"), TEMP=str(temp),
                   XDG_RUNTIME_DIR=str(runtime))
        if path_first:
            env["PATH"] = str(path_first) + os.pathsep + env.get("PATH", "")
        self.temp = temp
        self.log_path = log_path
        self.process = subprocess.Popen([str(executable)], env=env, cwd=str(home),
                                        stdout=open(log_path, "ab"), stderr=subprocess.STDOUT,
                                        start_new_session=True)
        self.window = self.wait_window(MAIN_TITLE, what="the main window")
        self.origin = screen.geometry(self.window)
        # Drawn down to its last button: a caption on a face, not a bare black window.
        left, top, width, height = (round(v / 15) for v in CONTROLS["PushButton2"])

        def drawn():
            picture = screen.pixels(self.window)
            return (len(set(picture.region(left, top, width, height))) >= 3
                    and picture.dark_count(left, top, width, height) >= 5)

        wait_until(drawn, "drawing the main window")

    def alive(self):
        return self.process.poll() is None

    def stop(self):
        """Ends the program and whatever it started (its own process group)."""
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        else:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def wait_window(self, title, timeout=WINDOW_TIMEOUT, what=None, during=None):
        """Waits for a visible window of exactly this title; an error box fails at once."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if title != ERROR_TITLE and self.screen.windows(ERROR_TITLE):
                raise JourneyFailed("an \"Application Error\" box appeared while waiting for %s"
                                    % (what or title))
            found = self.screen.windows(title)
            if found:
                return found[-1]
            check(self.alive(), "the program ended while waiting for %s (log: %s)"
                  % (what or title, self.log_path))
            if during:
                during()
            time.sleep(0.2)
        raise JourneyFailed("%s (\"%s\") did not appear within %d s"
                            % (what or "window", title, timeout))

    def wait_gone(self, window, timeout=WINDOW_TIMEOUT, retry_key=None):
        deadline = time.monotonic() + timeout
        retried = False
        while time.monotonic() < deadline:
            out = self.screen.xdotool("search", "--onlyvisible", "--name", ".", check_rc=False)
            if window not in out.split():
                return
            if retry_key and not retried and time.monotonic() > deadline - timeout + 3:
                # A completion popup can take the first Return; a second one accepts.
                self.screen.key(retry_key)
                retried = True
            time.sleep(0.2)
        raise JourneyFailed("window %s did not close within %d s" % (window, timeout))

    def no_other_windows(self):
        for title in (APP_TITLE, ERROR_TITLE, FILES_TITLE, FOLDER_TITLE):
            check(not self.screen.windows(title), "an unexpected \"%s\" window is open" % title)

    # Controls.
    def rect(self, name):
        left, top, width, height = CONTROLS[name]
        return (self.origin["X"] + round(left / 15), self.origin["Y"] + round(top / 15),
                round(width / 15), round(height / 15))

    def read_bar(self):
        """The progress bar's text, read inside its frame."""
        left, top, width, height = (round(v / 15) for v in CONTROLS["ProgressBar1"])
        picture = self.screen.pixels(self.window).crop(left + 3, top + 3, width - 6, height - 6)
        # Text over the bar's filled part sits on a darker ground: a lower cut keeps it thin.
        return self.screen.reader.read(picture, single_line=True, threshold=50)

    def click(self, name):
        x, y, w, h = self.rect(name)
        if name.startswith("Option"):
            # On the round indicator at the caption's left end.
            self.screen.click(x + 8, y + h // 2)
        else:
            self.screen.click(x + w // 2, y + h // 2)

    def read_text1(self, takes_input=True):
        """Copies Text1's text out through the clipboard; None when the field takes no focus.
        Where it is expected to take none, it is only watched for a while."""
        self.click("Text1")
        text = self.screen.field_text(WINDOW_TIMEOUT if takes_input else NOTHING_COPIED_WATCH)
        return text if text else None

    def list_picture(self):
        left, top, width, height = (round(v / 15) for v in CONTROLS["ListView1"])
        return self.screen.pixels(self.window).crop(left, top, width, height).data

    def answer_box(self, key="Return", what="the message box", timeout=WINDOW_TIMEOUT,
                   shot=None, during=None):
        """Waits for a box titled with the application title, reads it, closes it."""
        box = self.wait_window(APP_TITLE, timeout, what=what, during=during)
        text = self.read_box(box)  # once it is drawn
        size = self.screen.geometry(box)
        if shot:
            self.screen.screenshot(shot)
        self.screen.focus(box)
        self.screen.key(key)
        self.wait_gone(box)
        return Box(size["WIDTH"], size["HEIGHT"], text)

    def read_box(self, box):
        """The message's text: everything above the bottom band of the box, its buttons."""
        def drawn():  # a busy machine may map the box before it is drawn
            picture = self.screen.pixels(box)
            bands = picture.ink_rows()
            return (picture, bands) if len(bands) >= 2 else None

        picture, bands = wait_until(drawn, "drawing text above the buttons of box %s" % box)
        top = max(0, bands[0][0] - 4)
        bottom = (bands[-2][1] + bands[-1][0]) // 2
        return self.screen.reader.read(picture.crop(0, top, picture.width, bottom - top))

    def pick_folder(self, folder, title=FOLDER_TITLE):
        dialog = self.wait_window(title, what="the folder dialog")
        self.screen.focus(dialog)
        self.screen.enter(str(folder))
        self.screen.key("Return")
        self.wait_gone(dialog, retry_key="Return")

    def answer_extension_prompt(self, extension):
        prompt = self.wait_window(APP_TITLE, what="the extension prompt")
        self.screen.focus(prompt)
        self.screen.enter(extension, typed=True)
        self.screen.key("Return")
        self.wait_gone(prompt)

    def add_all_in_folder(self, folder, extension):
        empty = self.list_picture()
        self.click("PushButton4")
        self.answer_extension_prompt(extension)
        self.pick_folder(folder)
        wait_until(lambda: self.list_picture() != empty, "listing the books of %s" % folder)

    def convert(self, books, shot_dir, name, on_running=None):
        """Presses "Start Converting" and waits for the closing box; returns it as read."""
        self.click("PushButton2")
        timeout = 60 + SECONDS_PER_BOOK * max(1, len(books))
        return self.answer_box(what="the closing message", timeout=timeout,
                               shot=shot_dir / ("%s-closing-message.png" % name),
                               during=on_running)


def converter_processes(paths):
    """The command lines of running converters that name one of these paths.

    The job supervisor names no book; its child before the converter replaces it is left
    out by its name too."""
    wanted = [str(p).encode() for p in paths]
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                args = f.read().split(b"\0")
        except OSError:
            continue
        if os.path.basename(args[0]) == b"tavrel-job":
            continue
        if any(a == w for a in args for w in wanted):
            found.append([a.decode("utf-8", "replace") for a in args if a])
    return found


def pdf_text(path):
    result = subprocess.run(["pdftotext", "-enc", "UTF-8", str(path), "-"], capture_output=True,
                            timeout=60)
    check(result.returncode == 0, "pdftotext could not read %s: %s"
          % (path, result.stderr.decode(errors="replace").strip()))
    return result.stdout.decode("utf-8", "replace")


def check_pdf(pdf, phrase):
    check(pdf.is_file(), "no PDF %s" % pdf)
    check(pdf.read_bytes()[:5] == b"%PDF-", "%s is not a PDF" % pdf)
    text = normalised(pdf_text(pdf))
    check(normalised(phrase) in text, "%s does not hold the phrase \"%s\"" % (pdf.name, phrase))


def pdfs_under(folder):
    return sorted(p for p in Path(folder).rglob("*.pdf"))


# ------------------------------------------------------------------------------------- journeys

JOURNEY_TITLES = {
    1: "first start",
    2: "add a folder tree, save beside the originals, convert",
    3: "add files with the file dialog, save into a folder picked with \"...\", convert",
    4: "load the sample books, answer No, convert",
    5: "a batch with one bad book",
    6: "the output choice, the folder and the extension come back after a restart",
    7: "the keyboard alone: add a folder, Tab to \"Start Converting\", Enter, Enter on the box",
}


class Journeys:
    def __init__(self, args, screen, work):
        self.args = args
        self.screen = screen
        self.work = work
        self.shots = Path(args.shots)
        self.shots.mkdir(parents=True, exist_ok=True)
        for old in self.shots.glob("j*.png"):  # no stale picture from an earlier run
            old.unlink()
        self.program_path = Path(args.program)
        self.books = self.read_index(Path(args.books))
        self.programs = []

    @staticmethod
    def read_index(folder):
        index = folder / "index.tsv"
        check(index.is_file(), "no test book index %s (are the test books made?)" % index)
        books = {}
        for line in index.read_text(encoding="utf-8").splitlines():
            if not line.strip() or line.startswith("#"):
                continue
            name, _title, phrase = line.split("\t")
            path = folder / name
            check(path.is_file(), "test book %s is missing" % path)
            books[name] = phrase
        check(len(books) >= 5, "the acceptance test needs at least five test books")
        return books

    def book_names(self):
        # A name with a blank in it, if there is one, goes first: paths must survive quoting.
        return sorted(self.books, key=lambda n: (" " not in n, n))

    def copy_books(self, names, folder):
        folder.mkdir(parents=True, exist_ok=True)
        copied = []
        for name in names:
            target = folder / name
            shutil.copyfile(Path(self.args.books) / name, target)
            copied.append(target)
        return copied

    def fresh(self, name):
        """A journey's folder with a fresh home (with a desktop folder) and temporary folder."""
        folder = self.work / name
        home = folder / "home"
        (home / "Desktop").mkdir(parents=True)
        temp = folder / "temp"
        temp.mkdir(mode=0o700)
        return folder, home, temp

    def start(self, folder, home, temp, path_first=None):
        program = Program(self.screen, self.program_path, home, temp, folder / "program.log",
                          path_first)
        self.programs.append(program)
        return program

    def stop_all(self):
        for program in self.programs:
            program.stop()
        self.programs = []

    def shot(self, name):
        path = self.shots / name
        self.screen.screenshot(path)
        return path

    def check_left_nothing_in_temp(self, temp):
        left = sorted(p.name for p in temp.iterdir())
        check(not any(name.startswith("tavrel-run-") for name in left),
              "the run folder was not removed from the temporary folder: %s" % left)

    # 1. First start.
    def journey_1(self):
        folder, home, temp = self.fresh("j1")
        program = self.start(folder, home, temp)
        g = program.origin
        check((g["WIDTH"], g["HEIGHT"]) == WINDOW_SIZE,
              "window is %dx%d, not %dx%d" % (g["WIDTH"], g["HEIGHT"], *WINDOW_SIZE))
        screen_w, screen_h = 1280, 1024
        check(abs(g["X"] - (screen_w - g["WIDTH"]) // 2) <= 2
              and abs(g["Y"] - (screen_h - g["HEIGHT"]) // 2) <= 2,
              "window is not centred: at %d,%d" % (g["X"], g["Y"]))
        program.no_other_windows()
        self.shot("j1-first-start.png")

        # Every control is drawn where the layout puts it: each has text or an edge inside.
        picture = self.screen.pixels()
        for name in ("ListView1", "ProgressBar1", "PushButton1", "PushButton4", "PushButton2",
                     "PushButton6", "PushButton7", "Option1", "Option2", "Text1",
                     "PushButton9"):
            x, y, w, h = program.rect(name)
            inner = picture.region(x + 2, y + 2, w - 4, h - 4)
            check(len(set(inner)) >= 3, "nothing drawn where %s belongs" % name)
            check(picture.dark_count(x, y, w, h) >= 5, "no caption or edge drawn in %s" % name)
        # Option1 is the selected one: its indicator holds the dot.
        check(self.indicator_ink(program, picture, "Option1")
              > self.indicator_ink(program, picture, "Option2"),
              "\"Save results to this folder:\" is not the selected option at first start")

        desktop = str(home / "Desktop") + "/"
        text1 = program.read_text1()
        check(text1 == desktop, "Text1 shows %r, not the desktop folder %r" % (text1, desktop))
        program.no_other_windows()

    @staticmethod
    def indicator_ink(program, picture, option):
        x, y, w, h = program.rect(option)
        return picture.dark_count(x, y, 16, h, limit=150)

    # 2. A whole folder tree, results beside the originals.
    def journey_2(self):
        folder, home, temp = self.fresh("j2")
        library = folder / "My Books"
        names = self.book_names()[:5]
        books = self.copy_books(names[:2], library)
        books += self.copy_books(names[2:4], library / "shelf")
        books += self.copy_books(names[4:5], library / "shelf" / "deep")
        (library / "notes.txt").write_text("Not a book.\n")
        before = {p: sha256(p) for p in books}
        # A converter per book, so that the book each converter works on can be read off its
        # command line (the other journeys convert with the default warm converters).
        settings = home / ".config" / "Brindlewick" / "Tavrel Converter.ini"
        settings.parent.mkdir(parents=True, exist_ok=True)
        settings.write_text("[Tavrel%20Converter%20Software]\nWarmConverter=0\n")

        program = self.start(folder, home, temp)
        # Converting an empty list only says so.
        program.click("PushButton2")
        plain = program.answer_box(what="\"No files added.\"")
        program.click("Option2")
        program.add_all_in_folder(library, "mobi")
        program.no_other_windows()
        self.shot("j2-books-listed.png")

        seen = {}
        bar_reads = []
        state = {"shot": False, "last_read": 0.0}

        def running():
            names = set()
            for args in converter_processes(books):
                for book in books:
                    if str(book) in args:
                        seen[book] = args
                        names.add(book)
            return names

        def watch():
            now = running()
            if len(seen) >= 2 and not state["shot"]:
                self.shot("j2-converting.png")
                self.screen.tool("import", "-window", program.window,
                                 str(self.shots / "j2-converting-window.png"), timeout=60)
                state["shot"] = True
            # The bar names the book being converted: read it while one converter runs, and
            # keep the reading only when that same converter still runs after it.
            if (len(now) == 1 and len(bar_reads) < 8
                    and time.monotonic() - state["last_read"] > 1.0):
                state["last_read"] = time.monotonic()
                text = program.read_bar()
                if running() == now:
                    bar_reads.append((next(iter(now)), text))

        closing = program.convert(books, self.shots, "j2", on_running=watch)
        log("  one-line box %dx%d, closing box %dx%d reads %r"
            % (plain.width, plain.height, closing.width, closing.height, closing.text))
        check(normalised(plain.text) == "no files added.",
              "the empty list's box reads %r, not \"No files added.\"" % plain.text)
        check(normalised(closing.text) == "done.",
              "the closing message reads %r, not just \"Done.\"" % closing.text)
        check(seen, "no converter process was seen working on a book")
        check(bar_reads, "no reading of the progress bar landed while a book was converting")
        for book, text in bar_reads:
            log("  progress bar during %s reads %r" % (book.name, text))
            check(normalised(text).startswith("processing:")
                  and letters(book.name) in letters(text),
                  "while %s was converting the progress bar read %r, not \"Processing: %s\""
                  % (book.name, text, book.name))
        idle = program.read_bar()
        check(normalised(idle) == "progress bar",
              "after converting the progress bar reads %r, not \"Progress Bar\"" % idle)
        for book, args in seen.items():
            # The converter writes only inside its book's job folder in the private run folder;
            # the PDF reaches the book's folder once it is whole.
            written = Path(args[-1])
            check(args[-2] == str(book) and written.name == "book.pdf"
                  and re.fullmatch(r"job-[A-Za-z0-9]{6}", written.parent.name)
                  and re.fullmatch(r"tavrel-run-[A-Za-z0-9]{6}", written.parent.parent.name)
                  and written.parent.parent.parent == Path(temp),
                  "converter called as %s, expected the book and a PDF in its job folder last"
                  % args)
        for book in books:
            check_pdf(book.with_suffix(".pdf"), self.books[book.name])
            check(sha256(book) == before[book], "%s was changed" % book)
        check(not (library / "notes.pdf").exists(), "notes.txt was converted too")
        check(len(pdfs_under(library)) == len(books),
              "unexpected PDFs: %s" % pdfs_under(library))
        check(not pdfs_under(home), "PDFs were written into the home folder")
        self.check_left_nothing_in_temp(temp)
        program.no_other_windows()

    # 3. The file dialog, and an output folder picked with "...".
    def journey_3(self):
        folder, home, temp = self.fresh("j3")
        shelf = folder / "shelf"
        names = self.book_names()[:3]
        self.copy_books(names, shelf)
        out = folder / "PDF out"
        out.mkdir()
        picked = names[:2]

        program = self.start(folder, home, temp)
        program.click("PushButton1")
        dialog = program.wait_window(FILES_TITLE, what="the file dialog")
        self.screen.focus(dialog)
        self.screen.enter(str(shelf))  # Return on a folder opens it, before the next keys
        self.screen.key("Return")
        self.screen.enter(" ".join('"%s"' % n for n in picked))
        self.shot("j3-file-dialog.png")
        self.screen.key("Return")
        program.wait_gone(dialog, retry_key="Return")

        program.click("PushButton9")
        program.pick_folder(out)
        text1 = program.read_text1()
        check(text1 == str(out) + "/", "Text1 shows %r after picking %s" % (text1, out))
        self.shot("j3-ready.png")

        closing = program.convert(picked, self.shots, "j3")
        check(normalised(closing.text) == "done.",
              "the closing message reads %r, not just \"Done.\"" % closing.text)
        for name in picked:
            check_pdf(out / (Path(name).stem + ".pdf"), self.books[name])
        check(len(pdfs_under(out)) == len(picked), "unexpected PDFs: %s" % pdfs_under(out))
        check(not pdfs_under(shelf), "PDFs were written beside the books")
        check(not pdfs_under(home), "PDFs were written into the home folder")
        self.check_left_nothing_in_temp(temp)
        program.no_other_windows()

    # 4. The sample books, into the desktop folder.
    def journey_4(self):
        samples = sorted((self.program_path.parent / "Samples").glob("*.mobi"))
        check(samples, "the program folder holds no sample books")
        folder, home, temp = self.fresh("j4")
        # The desktop's opener is a stand-in that writes down what it was asked to open.
        openers = folder / "openers"
        openers.mkdir()
        opened_log = folder / "opened.log"
        for name in ("xdg-open", "gio", "kde-open", "gnome-open"):
            opener = openers / name
            opener.write_text("#!/bin/sh\nprintf '%%s\\n' \"$*\" >> '%s'\n" % opened_log)
            opener.chmod(0o755)
        program = self.start(folder, home, temp, path_first=openers)
        program.click("PushButton7")
        program.answer_box(key="n", what="the sample-folder question",
                           shot=self.shots / "j4-sample-question.png")
        program.no_other_windows()
        closing = program.convert(samples, self.shots, "j4")
        check(normalised(closing.text) == "done.",
              "the closing message reads %r, not just \"Done.\"" % closing.text)
        desktop = home / "Desktop"
        texts = Path(self.args.samples_text) if self.args.samples_text else None
        for sample in samples:
            pdf = desktop / (sample.stem + ".pdf")
            source = texts / (sample.stem + ".txt") if texts else None
            if source and source.is_file():
                lines = [l for l in source.read_text(encoding="utf-8").splitlines() if l.strip()]
                check_pdf(pdf, " ".join(lines[-1].split()[:6]))
            else:
                check_pdf(pdf, "")
        check(len(pdfs_under(desktop)) == len(samples), "unexpected PDFs: %s" % pdfs_under(desktop))
        check(not pdfs_under(self.program_path.parent), "PDFs were written beside the samples")
        self.check_left_nothing_in_temp(temp)
        # No means no file manager: a whole batch later, the opener was never started.
        check(not opened_log.exists(),
              "answering No opened something: %s" % (opened_log.read_text()
                                                     if opened_log.exists() else ""))

    # 5. One bad book in the batch.
    def journey_5(self):
        folder, home, temp = self.fresh("j5")
        batch = folder / "batch"
        good = self.copy_books(self.book_names()[1:3], batch)
        bad = batch / "broken.mobi"
        bad.write_bytes(random.Random(5).randbytes(24 * 1024))
        before = {p: sha256(p) for p in good + [bad]}

        program = self.start(folder, home, temp)
        program.click("PushButton2")
        plain = program.answer_box(what="\"No files added.\"",
                                   shot=self.shots / "j5-no-files-added.png")
        check(normalised(plain.text) == "no files added.",
              "the empty list's box reads %r, not \"No files added.\"" % plain.text)
        program.click("Option2")
        program.add_all_in_folder(batch, "mobi")
        closing = program.convert(good + [bad], self.shots, "j5")
        log("  closing box %dx%d reads %r" % (closing.width, closing.height, closing.text))
        # The closing message names the book that failed, after "Done." and a count.
        read = normalised(closing.text)
        check(read.startswith("done."),
              "the closing message reads %r, not \"Done.\" first" % closing.text)
        check("1 of 3 files could not be converted:" in read,
              "the closing message reads %r, without \"1 of 3 files could not be converted:\""
              % closing.text)
        check("broken.mobi:" in read,
              "the closing message reads %r, without the failed book \"broken.mobi\""
              % closing.text)
        for good_book in good:
            check(letters(good_book.stem) not in letters(closing.text),
                  "the closing message names %s, which converted" % good_book.name)
        for book in good:
            check_pdf(book.with_suffix(".pdf"), self.books[book.name])
        check(not bad.with_suffix(".pdf").exists() or
              bad.with_suffix(".pdf").read_bytes()[:5] != b"%PDF-",
              "the broken book gave a PDF")
        for path, digest in before.items():
            check(sha256(path) == digest, "%s was changed" % path)
        self.check_left_nothing_in_temp(temp)
        program.no_other_windows()

    # 6. Settings come back after a restart.
    def journey_6(self):
        folder, home, temp = self.fresh("j6")
        out = folder / "out folder"
        out.mkdir()
        program = self.start(folder, home, temp)
        program.click("PushButton9")
        program.pick_folder(out)
        check(program.read_text1() == str(out) + "/", "the picked folder is not in Text1")
        # Type an extension, then cancel the folder dialog: the extension is kept all the same.
        program.click("PushButton4")
        program.answer_extension_prompt("azw3")
        dialog = program.wait_window(FOLDER_TITLE, what="the folder dialog")
        self.screen.focus(dialog)
        self.screen.key("Escape")
        program.wait_gone(dialog)
        program.click("Option2")
        check(program.read_text1(takes_input=False) is None,
              "Text1 still takes input with Option2 selected")
        self.shot("j6-before-restart.png")
        program.stop()  # the window closes at once and keeps nothing else: settings are saved

        program = self.start(folder, home, temp)
        self.shot("j6-after-restart.png")
        picture = self.screen.pixels()
        check(self.indicator_ink(program, picture, "Option2")
              > self.indicator_ink(program, picture, "Option1"),
              "\"Save results in folder of original file\" is not selected after the restart")
        check(program.read_text1(takes_input=False) is None,
              "the output folder box takes input although Option2 came back selected")
        program.click("Option1")
        text1 = program.read_text1()
        check(text1 == str(out) + "/", "Text1 came back as %r, not %r" % (text1, str(out) + "/"))
        program.click("PushButton4")
        prompt = program.wait_window(APP_TITLE, what="the extension prompt")
        self.screen.focus(prompt)
        extension = self.screen.field_text()
        self.screen.key("Escape")
        program.wait_gone(prompt)
        check(extension == "azw3", "the extension prompt offers %r, not \"azw3\"" % extension)
        program.no_other_windows()

    # 7. No pointer at all: every step is a key.
    def journey_7(self):
        folder, home, temp = self.fresh("j7")
        shelf = folder / "shelf"
        names = self.book_names()[:2]
        self.copy_books(names, shelf)
        desktop = home / "Desktop"

        program = self.start(folder, home, temp)
        self.screen.focus(program.window)
        start = program.rect("PushButton2")
        unfocused = self.screen.pixels().region(*start)
        # The list has the focus first; Tab goes on to "Add MOBI File(s)", then to "Add All
        # MOBI File(s) In Folder".
        empty = program.list_picture()
        self.screen.key("Tab", "Tab", "Return")
        program.answer_extension_prompt("mobi")
        program.pick_folder(shelf)
        wait_until(lambda: program.list_picture() != empty, "listing the books of %s" % shelf)
        # The focus is back on "Add All MOBI File(s) In Folder"; "Start Converting" is next.
        self.screen.focus(program.window)
        self.screen.key("Tab")
        wait_until(lambda: self.screen.pixels().region(*start) != unfocused,
                   "showing the focus on \"Start Converting\"")
        self.shot("j7-focus-on-start.png")
        self.screen.key("Return")
        timeout = 60 + SECONDS_PER_BOOK * len(names)
        box = program.wait_window(APP_TITLE, timeout, what="the closing message")
        text = program.read_box(box)
        self.shot("j7-closing-message.png")
        # The box has the keyboard: Enter alone closes it.
        self.screen.key("Return")
        program.wait_gone(box)
        check(normalised(text) == "done.",
              "the closing message reads %r, not just \"Done.\"" % text)
        for name in names:
            check_pdf(desktop / (Path(name).stem + ".pdf"), self.books[name])
        check(len(pdfs_under(desktop)) == len(names), "unexpected PDFs: %s" % pdfs_under(desktop))
        self.check_left_nothing_in_temp(temp)
        program.no_other_windows()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--books", required=True, help="folder of test books with index.tsv")
    parser.add_argument("--samples-text", help="folder of the sample books' texts")
    parser.add_argument("--shots", default="acceptance-shots")
    parser.add_argument("--journeys", default="1,2,3,4,5,6,7")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()
    for name in ("program", "books", "samples_text", "shots"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))

    for tool in ("Xvfb", "xdotool", "xclip", "import", "convert", "tesseract", "pdftotext"):
        if not shutil.which(tool):
            print("missing tool: %s (run scripts/install-deps.sh)" % tool, file=sys.stderr)
            return 2
    if not os.access(args.program, os.X_OK):
        print("no program at %s (build it first)" % args.program, file=sys.stderr)
        return 2

    work = Path(tempfile.mkdtemp(prefix="tavrel-acceptance-"))
    started = time.monotonic()
    results = []
    screen = Screen(work)
    try:
        journeys = Journeys(args, screen, work)
        for number in [int(n) for n in args.journeys.split(",") if n.strip()]:
            step = getattr(journeys, "journey_%d" % number)
            began = time.monotonic()
            log("journey %d: %s" % (number, JOURNEY_TITLES.get(number, "")))
            try:
                step()
                results.append((number, True, ""))
                log("journey %d passed (%.0f s)" % (number, time.monotonic() - began))
            except Exception as error:  # one journey's failure must not stop the others
                shot = journeys.shots / ("j%d-FAILED.png" % number)
                try:
                    screen.screenshot(shot)
                except Exception:
                    shot = None
                detail = str(error) if isinstance(error, JourneyFailed) else traceback.format_exc()
                results.append((number, False, detail))
                log("journey %d FAILED (%.0f s): %s%s" % (
                    number, time.monotonic() - began, detail,
                    "\n  screenshot: %s" % shot if shot else ""))
            finally:
                journeys.stop_all()
    finally:
        screen.close()
        if args.keep:
            log("work folder kept: %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)

    passed = sum(1 for _, ok, _ in results if ok)
    failed = len(results) - passed
    log("acceptance journeys took %.0f s" % (time.monotonic() - started))
    log("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 and results else 1


if __name__ == "__main__":
    sys.exit(main())
