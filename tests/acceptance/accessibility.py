#!/usr/bin/env python3
"""End-to-end test: the window as a screen reader gets it over AT-SPI.

Starts an Xvfb display, a private session bus with the accessibility bus behind it, and the
built program with two test books named on its command line. Through pyatspi, as Orca would, it
finds every control by its role and name, presses "Start Converting" through the button's
action, follows the progress bar's value and name through the run by the events the program
sends, reads the closing message as a dialog with its text and closes it with its OK button.

Skipped (exit status 77, with the reason) where Xvfb, dbus-daemon, the AT-SPI bus launcher or
pyatspi are missing: scripts/install-deps.sh installs them.

Usage: accessibility.py --program PATH --books DIR
"""

import argparse
import importlib.util
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SKIPPED = 77
MAIN_TITLE = "Tavrel Converter Software"
APP_NAME = "Tavrel Converter"
BOX_TITLE = "Tavrel Converter"
BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
START_TIMEOUT = 60
SECONDS_PER_BOOK = 40


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


def log(text):
    print(text, flush=True)


def missing_requirement():
    for tool in ("Xvfb", "dbus-daemon"):
        if not shutil.which(tool):
            return "%s is missing" % tool
    if not os.access(BUS_LAUNCHER, os.X_OK):
        return "%s is missing (Debian package at-spi2-core)" % BUS_LAUNCHER
    # Not imported yet: it reads the buses' addresses when it is first imported.
    if importlib.util.find_spec("pyatspi") is None:
        return "pyatspi is missing (Debian package python3-pyatspi) for %s" % sys.executable
    return None


def start_xvfb(work):
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten",
         "tcp", "-noreset"],
        pass_fds=[write_end], stdout=subprocess.DEVNULL,
        stderr=open(work / "xvfb.log", "wb"), start_new_session=True)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as pipe:
        number = pipe.readline().decode().strip()
    check(number, "Xvfb did not start (see %s)" % (work / "xvfb.log"))
    return xvfb, ":" + number


def start_session_bus(work, env):
    """A session bus of our own; the accessibility bus is started on it by D-Bus activation,
    in the bus's process group, so that ending the group ends them all."""
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                           env=env, stdout=subprocess.PIPE,
                           stderr=open(work / "dbus.log", "wb"), start_new_session=True)
    address = bus.stdout.readline().decode().strip()
    check(address, "dbus-daemon did not start (see %s)" % (work / "dbus.log"))
    return bus, address


def adopt_orphans():
    """Makes this process the one that the buses' helpers fall to when their parent ends first,
    so that they are reaped here instead of lingering as zombies."""
    try:
        import ctypes
        PR_SET_CHILD_SUBREAPER = 36
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    except (OSError, AttributeError):
        pass


def reap_orphans():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def stop(process):
    """Ends a process and its process group."""
    if process is None:
        return
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
    # What the group started (the accessibility bus, its registry) may outlive its leader.
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


class Reader:
    """What a screen reader does with the program: find, read, press, listen."""

    def __init__(self, pyatspi, GLib):
        self.pyatspi = pyatspi
        self.GLib = GLib

    def loop_until(self, done, what, timeout):
        """Runs the event loop until done() holds; the loop wakes on each event."""
        context = self.GLib.MainContext.default()
        deadline = time.monotonic() + timeout
        while not done():
            check(time.monotonic() < deadline, "%s did not happen within %d s" % (what, timeout))
            # Blocks until an event or the next of the timeouts below.
            context.iteration(True)

    def wake_every(self, seconds):
        """Wakes the loop now and then besides the events, so that loop_until sees its deadline
        pass and what is read rather than announced (a window listed, a book listed)."""
        self.GLib.timeout_add(int(seconds * 1000), lambda: True)

    def application(self, program):
        desktop = self.pyatspi.Registry.getDesktop(0)
        found = []

        def listed():
            check(program.poll() is None, "the program ended at start-up")
            for app in desktop:
                if app is not None and app.name == APP_NAME:
                    found.append(app)
                    return True
            return False

        self.loop_until(listed, "the program showing on the accessibility bus", START_TIMEOUT)
        return found[0]

    def window(self, app, role, name, timeout=START_TIMEOUT):
        found = []

        def shown():
            for w in app:
                if w is not None and w.getRole() == role and w.name == name:
                    found.append(w)
                    return True
            return False

        try:
            self.loop_until(shown, "a window \"%s\"" % name, timeout)
        except Failed:
            log("the program's windows: %s" % [(w.getRoleName(), w.name) for w in app if w])
            raise
        return found[0]

    def descendants(self, node):
        out = []
        for child in node:
            if child is None:
                continue
            out.append(child)
            out.extend(self.descendants(child))
        return out

    def press(self, node):
        action = node.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        check("Press" in names, "%s offers no Press action (only %s)" % (node.name, names))
        action.doAction(names.index("Press"))


def controls_found(reader, window, books, desktop_folder):
    pyatspi = reader.pyatspi
    everything = [(node, node.getRole(), node.name, node.description)
                  for node in reader.descendants(window)]
    for node, role, name, description in everything:
        log("  %-14s %r%s" % (node.getRoleName(), name,
                              " (%s)" % description if description else ""))

    def one(roles, name):
        matches = [node for node, role, n, _ in everything if role in roles and n == name]
        check(len(matches) == 1, "%d controls with the role %s named %r, not one"
              % (len(matches), " or ".join(str(r) for r in roles), name))
        return matches[0]

    buttons = {}
    for caption in ("Add MOBI File(s)", "Add All MOBI File(s) In Folder", "Start Converting",
                    "Clear List", "Load Sample/Example Files", "Choose the folder for the PDFs"):
        buttons[caption] = one([pyatspi.ROLE_PUSH_BUTTON], caption)
    check(buttons["Choose the folder for the PDFs"].description,
          "the \"...\" button has no description")
    for caption in ("Save results to this folder:", "Save results in folder of original file"):
        one([pyatspi.ROLE_RADIO_BUTTON], caption)
    # The frame is named once; the caption-less frame inside takes no name.
    one([pyatspi.ROLE_PANEL, pyatspi.ROLE_GROUPING], "Save Option")
    inner = [node for node, role, name, _ in everything
             if role in (pyatspi.ROLE_PANEL, pyatspi.ROLE_GROUPING) and not name
             and any(c is not None and c.name == "Folder for the PDFs" for c in node)]
    check(len(inner) == 1, "the folder box does not sit in one unnamed frame")

    book_list = one([pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_TREE, pyatspi.ROLE_TABLE],
                    "MOBI files to convert")
    check(book_list.description, "the book list has no description")
    cells = [node.name for node in reader.descendants(book_list)]
    for book in books:
        check(any(str(book) == cell for cell in cells),
              "the book list does not read out %s (it reads %s)" % (book, cells))

    folder_box = one([pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY], "Folder for the PDFs")
    text = folder_box.queryText()
    check(text.getText(0, -1) == desktop_folder,
          "the folder box reads %r, not %r" % (text.getText(0, -1), desktop_folder))

    bar = one([pyatspi.ROLE_PROGRESS_BAR], "Progress Bar")
    value = bar.queryValue()
    check((value.minimumValue, value.maximumValue, value.currentValue) == (0, 100, 0),
          "the idle progress bar has the value %s in %s..%s, not 0 in 0..100"
          % (value.currentValue, value.minimumValue, value.maximumValue))
    return buttons["Start Converting"], bar


def follow_run(reader, app, start, bar, books):
    """Presses "Start Converting" and hears the bar until the closing message opens."""
    pyatspi = reader.pyatspi
    heard = []  # ("value", number) and ("name", text), as the events came
    boxes = []

    def on_event(event):
        try:
            source = event.source
            if event.type.startswith("window:activate"):
                if source.getRole() in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT) \
                        and source.name == BOX_TITLE:
                    boxes.append(source)
                return
            if source.getRole() != pyatspi.ROLE_PROGRESS_BAR:
                return
            if event.type.endswith("accessible-value"):
                heard.append(("value", source.queryValue().currentValue))
            else:
                heard.append(("name", source.name))
        except Exception as error:  # an object gone meanwhile: a missed reading, not a crash
            heard.append(("error", str(error)))

    kinds = ["object:property-change:accessible-value", "object:property-change:accessible-name",
             "window:activate"]
    pyatspi.Registry.registerEventListener(on_event, *kinds)
    try:
        reader.press(start)
        reader.loop_until(lambda: boxes, "the closing message",
                          60 + SECONDS_PER_BOOK * len(books))
    finally:
        pyatspi.Registry.deregisterEventListener(on_event, *kinds)
    for kind, what in heard:
        log("  heard %s %r" % (kind, what))

    values = [v for kind, v in heard if kind == "value"]
    names = [n for kind, n in heard if kind == "name"]
    check(values, "the progress bar's value was never heard to change")
    check(all(0 <= v <= 100 for v in values), "values outside 0..100: %s" % values)
    # Two books: the second starts half way; the run ends by setting the bar back.
    check(max(values) >= 50, "the value never reached the second book: %s" % values)
    top = values.index(max(values))
    check(values[:top + 1] == sorted(values[:top + 1]), "the value went back: %s" % values)
    check(values[-1] == 0, "the value did not go back to 0 at the end: %s" % values)
    for book in books:
        check(any(n.startswith("Processing: " + book.name) for n in names),
              "the bar was never heard naming %s: %s" % (book.name, names))
    check(any("Please wait.. " in n for n in names) or len(values) >= 2,
          "nothing was heard while a book converted")
    check(names and names[-1] == "Progress Bar",
          "the bar's name did not go back to \"Progress Bar\": %s" % names[-1:])
    return boxes[0]


def closing_message(reader, box):
    pyatspi = reader.pyatspi
    check(box.description == "Done.", "the closing message's description reads %r, not \"Done.\""
          % box.description)
    nodes = reader.descendants(box)
    check(any(n.getRole() in (pyatspi.ROLE_LABEL, pyatspi.ROLE_STATIC) and n.name == "Done."
              for n in nodes), "the closing message holds no text \"Done.\"")
    ok = [n for n in nodes if n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == "OK"]
    check(len(ok) == 1, "the closing message has no one OK button")
    reader.press(ok[0])


def run(args, work):
    books = []
    shelf = work / "shelf"
    shelf.mkdir()
    index = Path(args.books) / "index.tsv"
    check(index.is_file(), "no test book index %s (are the test books made?)" % index)
    for line in index.read_text(encoding="utf-8").splitlines():
        if line.strip() and not line.startswith("#") and len(books) < 2:
            name = line.split("\t")[0]
            shutil.copyfile(Path(args.books) / name, shelf / name)
            books.append(shelf / name)
    check(len(books) == 2, "the test needs two test books")
    home = work / "home"
    (home / "Desktop").mkdir(parents=True)
    temp = work / "temp"
    temp.mkdir(mode=0o700)
    runtime = work / "runtime"
    runtime.mkdir(mode=0o700)

    xvfb = bus = program = None
    adopt_orphans()
    try:
        xvfb, display = start_xvfb(work)
        env = {k: v for k, v in os.environ.items()
               if k not in ("QT_QPA_PLATFORM", "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE",
                            "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "SESSION_MANAGER",
                            "AT_SPI_BUS_ADDRESS", "TMPDIR", "CALIBRE_CONFIG_DIRECTORY")}
        env.update(DISPLAY=display, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
                   XDG_RUNTIME_DIR=str(runtime), TEMP=str(temp))
        bus, address = start_session_bus(work, env)
        env["DBUS_SESSION_BUS_ADDRESS"] = address
        log("Xvfb on %s, session bus %s" % (display, address))

        # pyatspi finds the accessibility bus through these when it is first imported.
        os.environ.update(DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=address,
                          XDG_RUNTIME_DIR=str(runtime))
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)
        import pyatspi
        from gi.repository import GLib
        reader = Reader(pyatspi, GLib)
        reader.wake_every(0.2)

        # No screen reader runs here to switch the bridge on: the program is told to.
        program_env = dict(env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        program = subprocess.Popen([args.program] + [str(b) for b in books], env=program_env,
                                   cwd=str(home), stdout=open(work / "program.log", "wb"),
                                   stderr=subprocess.STDOUT, start_new_session=True)
        app = reader.application(program)
        window = reader.window(app, pyatspi.ROLE_FRAME, MAIN_TITLE)
        # The books named on the command line are listed once the window is up.
        reader.loop_until(lambda: sum(1 for n in reader.descendants(window)
                                      if n.name in [str(b) for b in books]) >= 2,
                          "the books listed", START_TIMEOUT)
        log("controls:")
        start, bar = controls_found(reader, window, books, str(home / "Desktop") + "/")
        box = follow_run(reader, app, start, bar, books)
        closing_message(reader, box)
        reader.loop_until(lambda: not any(w is not None and w.name == BOX_TITLE for w in app),
                          "the closing message closing", START_TIMEOUT)
        for book in books:
            pdf = home / "Desktop" / (book.stem + ".pdf")
            check(pdf.is_file() and pdf.read_bytes()[:5] == b"%PDF-", "no PDF %s" % pdf)
        check(program.poll() is None, "the program ended")
    finally:
        stop(program)
        stop(bus)
        stop(xvfb)
        reap_orphans()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--books", required=True, help="folder of test books with index.tsv")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()
    args.program = os.path.abspath(args.program)

    reason = missing_requirement()
    if reason:
        print("skipped: %s" % reason, flush=True)
        return SKIPPED
    if not os.access(args.program, os.X_OK):
        print("no program at %s (build it first)" % args.program, file=sys.stderr)
        return 2

    work = Path(tempfile.mkdtemp(prefix="tavrel-accessibility-"))
    try:
        run(args, work)
        log("passed")
        return 0
    except Failed as error:
        log("FAILED: %s (program log: %s)" % (error, work / "program.log"))
        args.keep = True
        return 1
    finally:
        if args.keep:
            log("work folder kept: %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
