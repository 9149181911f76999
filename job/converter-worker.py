# A converter that stays up and converts one book after another, so that each book does not pay
# again for Python's imports and the web engine that renders the PDF.
#
# Run by calibre's own interpreter:  calibre-debug --run-without-debug -e converter-worker.py
#
#   stdin  requests, one per book: a record of named fields, each "name=value" ended by a NUL
#          byte, the record by an empty field: "book", "output" and "log" (paths), then each of
#          calibre's options for the PDF in order as "option" (none: calibre's defaults);
#          names it does not know are passed over
#   fd 3   replies: "ready\n" once the converter is loaded, then "<exit status>\n" per book
#   fds 1, 2 point at the book's log (opened for appending, never created) while it converts;
#            otherwise at what they were at the start (the supervisor's pipe, which also takes
#            the output of the web engine's helpers and passes it to the book's log)
#
# Each book runs calibre's conversion entry, the function the ebook-convert command itself calls,
# with the same arguments, so its PDF and log are those of "ebook-convert INPUT OUTPUT OPTIONS".
# Exit status: 0 at the end of the requests, 3 when the converter cannot be loaded (no "ready"),
# 4 when the requests or a book's log cannot be used, 5 when a web engine renderer died while it
# converted a book (its last line says which and how; no reply is written). SIGTERM ends it, while it renders too (the
# book's log then ends with "Kill signal received" and no reply is written).

import os
import signal
import sys
import traceback
import weakref

REQUEST_FD = 0
REPLY_FD = 3
KILL_SIGNAL_MESSAGE = 'Kill signal received'
RENDERER_DIED = 5


def _move_to_private_fd(fd, replacement_flags):
    # Children (the web engine's helpers) must not keep the request or reply pipe open, or the
    # supervisor would not see the pipes close when this process dies.
    private = os.dup(fd)
    os.set_inheritable(private, False)
    null = os.open(os.devnull, replacement_flags)
    if null != fd:
        os.dup2(null, fd, inheritable=fd <= 2)
        os.close(null)
    if fd > 2:
        os.close(fd)
    return private


# The records' decoder of job/JobMessages.cpp: named fields, each "name=value" ended by a
# NUL byte, the record by an empty field.
def _take_record(pending):
    # (the first whole record's (name, value) pairs, the bytes after it), or (None, pending).
    fields = []
    start = 0
    while True:
        end = pending.find(b'\0', start)
        if end < 0:
            return None, pending
        field = pending[start:end]
        start = end + 1
        if not field:
            return fields, pending[start:]
        name, _, value = field.partition(b'=')
        fields.append((name, value))


def _read_record(fd, pending):
    # (the next record, the bytes left); None at the end of the input. A record cut short by
    # the end counts as a broken pipe.
    while True:
        message, pending = _take_record(pending)
        if message is not None:
            return message, pending
        chunk = os.read(fd, 65536)
        if not chunk:
            if pending:
                raise SystemExit(4)
            return None, pending
        pending += chunk


def _flush_output():
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.flush()
        except Exception:
            pass


def _point_output_at(fd):
    _flush_output()
    os.dup2(fd, 1)
    os.dup2(fd, 2)
    # calibre may have swapped the streams; the book's output goes to fds 1 and 2 as it would
    # from a fresh process.
    sys.stdout = sys.__stdout__
    sys.stderr = sys.__stderr__


def _exit_status(code):
    # What the process would exit with after "sys.exit(code)".
    if code is None:
        return 0
    if isinstance(code, int):
        return code & 0xFF
    try:
        print(code, file=sys.stderr)
    except Exception:
        pass
    return 1


def _pipe_inode(fd):
    try:
        link = os.readlink('/proc/self/fd/%d' % fd)
    except OSError:
        return None
    return link if link.startswith('pipe:') else None


def _close_signal_pipe():
    # Each PDF rendering sets up a new wake-up pipe for SIGINT/SIGTERM and never closes it;
    # close both ends, or every book would leave two descriptors behind.
    old = signal.set_wakeup_fd(-1)
    if old < 0:
        return
    inode = _pipe_inode(old)
    if inode is None:
        return
    for name in os.listdir('/proc/self/fd'):
        fd = int(name)
        if fd > 2 and _pipe_inode(fd) == inode:
            try:
                os.close(fd)
            except OSError:
                pass


def _restore_environment(saved):
    # A book may change the environment (calibre sets variables for its renderer); the next
    # book starts with the one the process had when it was ready.
    if dict(os.environ) == saved:
        return
    for name in list(os.environ):
        if name not in saved:
            del os.environ[name]
    for name, value in saved.items():
        if os.environ.get(name) != value:
            os.environ[name] = value


def _entries(folder):
    try:
        return set(os.listdir(folder))
    except OSError:
        return None


def _remove_new_entries(folder, before):
    # calibre keeps its work files until the process ends; a long-lived process drops each
    # book's files once the book is done.
    import shutil
    try:
        names = os.listdir(folder)
    except OSError:
        return
    for name in names:
        if name in before:
            continue
        path = os.path.join(folder, name)
        try:
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path, ignore_errors=True)
            else:
                os.remove(path)
        except OSError:
            pass


def _release_web_profiles():
    # Each PDF rendering makes its own web profile as a child of the application and never
    # deletes it; with it stay some memory and two shared-memory descriptors per book. Once the
    # book's pages are gone (collected with the rendering), nothing uses it any more.
    import gc
    gc.collect()
    try:
        from qt.core import QApplication, QCoreApplication, QEvent, sip
        from qt.webengine import QWebEnginePage, QWebEngineProfile
    except ImportError:
        return
    app = QApplication.instance()
    if app is None:
        return
    default = QWebEngineProfile.defaultProfile()
    in_use = set()
    for page in gc.get_objects():
        if isinstance(page, QWebEnginePage) and not sip.isdeleted(page):
            in_use.add(id(page.profile()))
    released = False
    for profile in app.findChildren(QWebEngineProfile):
        if profile is not default and id(profile) not in in_use:
            profile.deleteLater()
            released = True
    if released:
        QCoreApplication.sendPostedEvents(None, QEvent.Type.DeferredDelete)
        QCoreApplication.processEvents()


def _watch_renderers():
    # A page whose renderer died never loads nor prints, and calibre would wait on it for good:
    # the death is told and this process ends at once, so the supervisor converts the book
    # afresh. A renderer that ends cleanly (after each book) is no death.
    from calibre.ebooks.pdf import html_writer
    from qt.webengine import QWebEnginePage
    normal = QWebEnginePage.RenderProcessTerminationStatus.NormalTerminationStatus
    signalled = (QWebEnginePage.RenderProcessTerminationStatus.KilledTerminationStatus,
                 QWebEnginePage.RenderProcessTerminationStatus.CrashedTerminationStatus)
    page_init = html_writer.Renderer.__init__

    def watched_init(page, *args, **kwargs):
        page_init(page, *args, **kwargs)
        # Its number is known once a load is under way, and 0 again once it is gone. Held
        # weakly: the pages must still be collected after the book.
        renderer = [0]
        held = weakref.ref(page)

        def note(*_):
            known = held()
            if known is not None and known.renderProcessPid() > 0:
                renderer[0] = known.renderProcessPid()
        for signal_ in (page.loadProgress, page.loadFinished, page.renderProcessPidChanged):
            signal_.connect(note)

        def ended(status, code):
            if status == normal:
                return
            how = 'was killed by signal' if status in signalled else 'ended with code'
            # Killed before its first load got under way, its number is not known.
            name = 'the renderer %d' % renderer[0] if renderer[0] > 0 else 'the renderer'
            try:
                print('%s %s %d' % (name, how, code), file=sys.stderr)
            except Exception:
                pass
            _flush_output()
            os._exit(RENDERER_DIED)
        page.renderProcessTerminated.connect(ended)

    html_writer.Renderer.__init__ = watched_init


def _serve():
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    try:
        reply_fd = _move_to_private_fd(REPLY_FD, os.O_WRONLY)
        request_fd = _move_to_private_fd(REQUEST_FD, os.O_RDONLY)
    except OSError:
        raise SystemExit(4)

    program = os.path.join(getattr(sys, 'executables_location', '/usr/bin'), 'ebook-convert')
    # Qt takes the application's name from the first argument, as in ebook-convert.
    sys.argv = [program]
    try:
        from calibre.constants import debug
        debug(False)
        from calibre.ebooks.conversion.cli import main as convert
        from calibre.ptempfile import base_dir

        # The steps the PDF output takes first in every conversion (they are done once per
        # process), taken now so that the web engine's helper processes start with this
        # process's own output: started inside a book, they would keep that book's log open
        # and write into it for as long as they live.
        from qt.webengine import QWebEnginePage  # noqa
        from calibre.gui2 import must_use_qt
        from calibre.utils.webengine import setup_default_profile, setup_fake_protocol
        setup_fake_protocol()
        must_use_qt()
        setup_default_profile()
        _watch_renderers()
    except BaseException:
        traceback.print_exc()
        raise SystemExit(3)

    home = os.getcwd()
    umask = os.umask(0o022)
    os.umask(umask)
    environment = dict(os.environ)
    # The whole temporary folder (TMPDIR, this process's own, also its working folder) and
    # calibre's inside it.
    import tempfile
    temp_folders = []
    for folder in (tempfile.gettempdir(), base_dir()):
        if folder not in temp_folders:
            temp_folders.append(folder)
    _flush_output()
    own_output = os.dup(2)
    os.set_inheritable(own_output, False)
    pending = b''
    os.write(reply_fd, b'ready\n')

    while True:
        record, pending = _read_record(request_fd, pending)
        if record is None:
            raise SystemExit(0)
        fields = dict(record)
        try:
            source, target = os.fsdecode(fields[b'book']), os.fsdecode(fields[b'output'])
            log_fd = os.open(fields[b'log'],
                             os.O_WRONLY | os.O_APPEND | os.O_CLOEXEC | os.O_NOCTTY)
        except (KeyError, OSError):
            raise SystemExit(4)
        options = [os.fsdecode(value) for name, value in record if name == b'option']

        _point_output_at(log_fd)
        os.close(log_fd)
        temp_before = [(folder, _entries(folder)) for folder in temp_folders]
        argv = [program, source, target] + options
        sys.argv = list(argv)
        stopped = False
        try:
            status = _exit_status(convert(argv))
        except SystemExit as e:
            status = _exit_status(e.code)
            # While it renders, calibre turns SIGTERM (or SIGINT) into this exit; a stop
            # request must end this process, as it would end ebook-convert.
            stopped = e.code == KILL_SIGNAL_MESSAGE
        except BaseException as e:
            # As an uncaught exception would end ebook-convert: the traceback, then status 1.
            traceback.print_exception(type(e), e, e.__traceback__)
            status = 1
        _point_output_at(own_output)

        _close_signal_pipe()
        signal.signal(signal.SIGTERM, signal.SIG_DFL)
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        if stopped:
            os.kill(os.getpid(), signal.SIGTERM)
        try:
            os.chdir(home)
        except OSError:
            pass
        os.umask(umask)
        _restore_environment(environment)
        for folder, before in temp_before:
            if before is not None:
                _remove_new_entries(folder, before)
        _release_web_profiles()
        try:
            os.write(reply_fd, b'%d\n' % status)
        except OSError:
            raise SystemExit(4)


if __name__ == '__main__':
    _serve()
