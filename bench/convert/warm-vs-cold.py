#!/usr/bin/env python3
# Converts the test books, good and bad, once per book with ebook-convert (cold) and through one
# long-lived converter-worker.py (warm), and checks that both give the same PDF text and page count,
# the same exit status and the same last log line. Prints timings, the worker's memory (with its
# child processes) and its temporary folder after every book.
#
#   warm-vs-cold.py --books BUILD/testbooks [--worker job/converter-worker.py]
#                   [--rounds N] [--kill] [--keep]
#
# Exit status 0 when every book matched.

import argparse
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))


def make_bad_books(folder, good):
    """The bad books the end-to-end tests use: name -> path (a missing file for "deleted")."""
    with open(good, 'rb') as f:
        book = f.read()
    rng = random.Random(20210831)
    bad = {
        'random bytes.mobi': bytes(rng.randrange(256) for _ in range(4096)),
        'empty.mobi': b'',
        'truncated.mobi': book[:100],
    }
    locked = bytearray(book)
    record0 = struct.unpack_from('>I', locked, 78)[0]
    struct.pack_into('>H', locked, record0 + 12, 2)  # encryption type: Mobipocket DRM
    bad['locked.mobi'] = bytes(locked)
    paths = {}
    for name, data in bad.items():
        paths[name] = os.path.join(folder, name)
        with open(paths[name], 'wb') as f:
            f.write(data)
    epub = os.path.join(folder, 'epub renamed.mobi')
    with zipfile.ZipFile(epub, 'w') as z:
        z.writestr('mimetype', 'application/epub+zip')
        z.writestr('META-INF/container.xml',
                   '<?xml version="1.0"?><container version="1.0" '
                   'xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>'
                   '<rootfile full-path="book.opf" media-type="application/oebps-package+xml"/>'
                   '</rootfiles></container>')
    paths['epub renamed.mobi'] = epub
    paths['deleted.mobi'] = os.path.join(folder, 'deleted.mobi')
    return paths


def last_line(path):
    with open(path, 'rb') as f:
        lines = [x for x in f.read().splitlines() if x.strip()]
    return lines[-1] if lines else b''


def pdf_facts(path):
    if not os.path.exists(path):
        return None
    text = subprocess.run(['pdftotext', path, '-'], capture_output=True, check=True).stdout
    info = subprocess.run(['pdfinfo', path], capture_output=True, check=True).stdout
    pages = [x for x in info.splitlines() if x.startswith(b'Pages:')]
    return text, int(pages[0].split()[1])


def group_processes(pgid):
    """pid -> (label, RSS KB, PSS KB) for every live process in the group. The web engine's
    renderers are forks of its zygote and keep the zygote's command line: told apart by parent."""
    found = {}
    for name in os.listdir('/proc'):
        if not name.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % name, 'rb') as f:
                stat = f.read()
            fields = stat[stat.rindex(b')') + 2:].split()
            if int(fields[2]) != pgid or fields[0] == b'Z':
                continue
            with open('/proc/%s/cmdline' % name, 'rb') as f:
                cmd = f.read().split(b'\0')
            rss = pss = 0
            with open('/proc/%s/smaps_rollup' % name) as f:
                for line in f:
                    if line.startswith('Rss:'):
                        rss = int(line.split()[1])
                    elif line.startswith('Pss:'):
                        pss = int(line.split()[1])
            kind = [x.decode() for x in cmd if x.startswith(b'--type=')]
            label = os.path.basename(cmd[0].decode(errors='replace')) + (' ' + kind[0] if kind else '')
            if b'--no-zygote-sandbox' in cmd:
                label += ' (unsandboxed)'
            found[int(name)] = [label, rss, pss, int(fields[1])]
        except (OSError, ValueError, IndexError):
            pass
    for pid, row in found.items():
        parent = found.get(row[3])
        if parent and '--type=zygote' in parent[0]:
            row[0] = 'renderer (zygote fork)'
    return {pid: tuple(row[:3]) for pid, row in found.items()}


def folder_size(path):
    total, count = 0, 0
    for root, dirs, files in os.walk(path):
        for name in files:
            try:
                total += os.lstat(os.path.join(root, name)).st_size
                count += 1
            except OSError:
                pass
    return total, count


class Worker:
    """converter-worker.py run as the program runs it: its own process group, requests on
    stdin, replies on fd 3, output to /dev/null (or a file) between books."""

    def __init__(self, calibre_debug, script, temp, output=None, wait=True):
        self.temp = temp
        env = dict(os.environ, TMPDIR=temp, CALIBRE_TEMP_DIR=temp)
        reply_read, reply_write = os.pipe()

        def as_fd3():
            os.dup2(reply_write, 3)

        sink = open(output, 'ab') if output else subprocess.DEVNULL
        self.started = time.monotonic()
        self.process = subprocess.Popen(
            [calibre_debug, '--run-without-debug', '-e', script], stdin=subprocess.PIPE,
            stdout=sink, stderr=sink, env=env, pass_fds=(3,), preexec_fn=as_fd3, process_group=0)
        os.close(reply_write)
        if output:
            sink.close()
        self.replies = os.fdopen(reply_read, 'rb')
        if wait:
            self.await_ready()

    def await_ready(self):
        self.ready = self.replies.readline()
        self.ready_after = time.monotonic() - self.started

    def send(self, source, target, log):
        # A record of named fields, as job/JobMessages.h encodes it.
        fields = (('book', source), ('output', target), ('log', log))
        self.process.stdin.write(
            b''.join(name.encode() + b'=' + os.fsencode(x) + b'\0' for name, x in fields) + b'\0')
        self.process.stdin.flush()

    def convert(self, source, target, log):
        self.send(source, target, log)
        reply = self.replies.readline()
        return int(reply) if reply else None

    def close(self):
        self.process.stdin.close()
        return self.process.wait()


class Sampler:
    """Peak memory of the worker's group and the processes seen in it while a book runs."""

    def __init__(self, pgid):
        self.pgid = pgid
        self.reset()
        self.running = True
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def reset(self):
        self.peak_worker = self.peak_rss = self.peak_pss = 0
        self.labels = set()

    def loop(self):
        while self.running:
            procs = group_processes(self.pgid)
            self.peak_rss = max(self.peak_rss, sum(p[1] for p in procs.values()))
            self.peak_pss = max(self.peak_pss, sum(p[2] for p in procs.values()))
            if self.pgid in procs:
                self.peak_worker = max(self.peak_worker, procs[self.pgid][1])
            self.labels.update(p[0] for p in procs.values())
            time.sleep(0.1)

    def stop(self):
        self.running = False
        self.thread.join()


def describe(procs):
    names = {}
    for p in procs.values():
        names[p[0]] = names.get(p[0], 0) + 1
    return ', '.join('%s x%d' % (k, v) if v > 1 else k for k, v in sorted(names.items()))


def shown(path):
    return os.path.basename(path).replace('\n', '\\n')


def test_books(args, work):
    books = sorted(os.path.join(args.books, x) for x in os.listdir(args.books) if x.endswith('.mobi'))
    if not books:
        sys.exit('no .mobi books in %s' % args.books)
    os.makedirs(os.path.join(work, 'bad'))
    bad = make_bad_books(os.path.join(work, 'bad'), books[0])
    # A good book under a name with a newline and a byte that is not UTF-8.
    odd_dir = os.path.join(work, 'odd')
    os.makedirs(odd_dir)
    odd = os.fsdecode(os.path.join(os.fsencode(odd_dir), b'two\nlines \xff name.mobi'))
    shutil.copyfile(books[1 % len(books)], odd)
    return books + [odd], list(bad.values())


def run_checks(args, work):
    good, bad = test_books(args, work)
    # Good and bad alternate, so every bad book is followed by a good one.
    order = []
    for i in range(max(len(good), len(bad))):
        order += good[i:i + 1] + bad[i:i + 1]
    order = order * args.rounds

    results = {}
    for way in ('cold', 'warm'):
        out = os.path.join(work, way)
        temp = os.path.join(work, way + '-tmp')
        os.makedirs(out)
        os.makedirs(temp)
        env = dict(os.environ, TMPDIR=temp, CALIBRE_TEMP_DIR=temp)
        worker = sampler = None
        if way == 'warm':
            worker = Worker(args.calibre_debug, args.worker, temp, args.worker_log)
            print('worker: %r after %.2f s; then %s' % (worker.ready, worker.ready_after,
                                                     describe(group_processes(worker.process.pid))))
            if worker.ready != b'ready\n':
                sys.exit('the worker did not start')
            sampler = Sampler(worker.process.pid)
        rows = []
        for n, source in enumerate(order):
            target = os.path.join(out, '%03d.pdf' % n)
            log = os.path.join(out, '%03d.log' % n)
            open(log, 'wb').close()
            if sampler:
                sampler.reset()
            began = time.monotonic()
            if worker:
                status = worker.convert(source, target, log)
            else:
                with open(log, 'ab') as f:
                    status = subprocess.run([args.ebook_convert, source, target], stdin=subprocess.DEVNULL,
                                            stdout=f, stderr=f, env=env).returncode
            row = {'source': source, 'status': status, 'seconds': time.monotonic() - began, 'log': log,
                   'pdf': target, 'temp': folder_size(temp)}
            if worker:
                after = group_processes(worker.process.pid)
                # A book shorter than the sampling period may not have been sampled.
                row.update(peak_worker=max(sampler.peak_worker, after.get(worker.process.pid, ('', 0))[1]),
                           peak_rss=max(sampler.peak_rss, sum(p[1] for p in after.values())),
                           peak_pss=max(sampler.peak_pss, sum(p[2] for p in after.values())),
                           during=sampler.labels,
                           worker=after.get(worker.process.pid, ('', 0, 0))[1],
                           rss=sum(p[1] for p in after.values()), pss=sum(p[2] for p in after.values()),
                           after=describe(after),
                           fds=len(os.listdir('/proc/%d/fd' % worker.process.pid)))
            rows.append(row)
        if worker:
            sampler.stop()
            print('worker exit status at the end of the requests: %s' % worker.close())
            print('left in its group after it ended: %s' % (describe(group_processes(worker.process.pid))
                                                            or 'nothing'))
        results[way] = rows

    failures = 0
    print('\n%-30s %5s %5s %7s %7s  %s' % ('book', 'cold', 'warm', 'cold s', 'warm s', 'same'))
    for cold, warm in zip(results['cold'], results['warm']):
        problems = []
        if cold['status'] != warm['status']:
            problems.append('status')
        lines = [last_line(x['log']).replace(os.fsencode(x['pdf']), b'OUTPUT') for x in (cold, warm)]
        if lines[0] != lines[1]:
            problems.append('last log line %r vs %r' % tuple(lines))
        a, b = pdf_facts(cold['pdf']), pdf_facts(warm['pdf'])
        if (a is None) != (b is None):
            problems.append('PDF only %s' % ('cold' if b is None else 'warm'))
        elif a is not None:
            if a[0] != b[0]:
                problems.append('text')
            if a[1] != b[1]:
                problems.append('pages %d vs %d' % (a[1], b[1]))
        if (cold['status'] == 0) != (a is not None):
            problems.append('status %s with%s PDF' % (cold['status'], '' if a else 'out'))
        failures += bool(problems)
        print('%-30s %5s %5s %7.2f %7.2f  %s%s' % (
            shown(cold['source'])[:30], cold['status'], warm['status'], cold['seconds'], warm['seconds'],
            '; '.join(problems) or 'yes', ' (%d pages)' % a[1] if a else ''))
        if args.verbose or problems:
            print('    last line: %s' % lines[1].decode(errors='replace'))

    print('\nwarm, after each book: worker RSS, group RSS/PSS (peak during the book), descriptors, temp')
    for n, r in enumerate(results['warm']):
        print('%3d %-22s %4.0f MB %4.0f/%4.0f MB (peak %4.0f/%4.0f) fds %3d temp %7.1f KB %3d files  %s' % (
            n, shown(r['source'])[:22], r['worker'] / 1024, r['rss'] / 1024, r['pss'] / 1024,
            r['peak_rss'] / 1024, r['peak_pss'] / 1024, r['fds'], r['temp'][0] / 1024, r['temp'][1], r['after']))
    seen = set()
    for r in results['warm']:
        seen |= r['during']
    print('processes seen in the worker group while books converted: %s' % ', '.join(sorted(seen)))
    print('cold temporary folder after all books: %.1f KB in %d files' % (
        results['cold'][-1]['temp'][0] / 1024, results['cold'][-1]['temp'][1]))

    good_rows = [(c, w) for c, w in zip(results['cold'], results['warm']) if c['status'] == 0]
    bad_rows = [(c, w) for c, w in zip(results['cold'], results['warm']) if c['status'] != 0]
    if good_rows:
        cold_s = sum(c['seconds'] for c, _ in good_rows) / len(good_rows)
        warm_s = sum(w['seconds'] for _, w in good_rows[1:]) / max(1, len(good_rows) - 1)
        print('good books (%d): cold %.2f s each; warm %.2f s the first, %.2f s each after it (%.2fx cold)' % (
            len(good_rows), cold_s, good_rows[0][1]['seconds'], warm_s, warm_s / cold_s))
    if bad_rows:
        print('bad books (%d): cold %.2f s each, warm %.2f s each' % (
            len(bad_rows), sum(c['seconds'] for c, _ in bad_rows) / len(bad_rows),
            sum(w['seconds'] for _, w in bad_rows) / len(bad_rows)))
    print('%d of %d conversions differ' % (failures, len(order)))
    return failures


def kill_check(args, work):
    """SIGKILL the worker alone while a renderer is up, see what survives, then kill its group."""
    good, _ = test_books(args, os.path.join(work, 'kill'))
    temp = os.path.join(work, 'kill-tmp')
    os.makedirs(temp)
    worker = Worker(args.calibre_debug, args.worker, temp)
    pgid = worker.process.pid
    log = os.path.join(work, 'kill.log')
    open(log, 'wb').close()
    worker.send(good[0], os.path.join(work, 'kill.pdf'), log)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if any(p[0].startswith('renderer') for p in group_processes(pgid).values()):
            break
        time.sleep(0.02)
    print('\nmid-book: %s' % describe(group_processes(pgid)))
    os.kill(pgid, signal.SIGKILL)
    worker.process.wait()
    began = time.monotonic()
    reply = worker.replies.read()  # returns once no process holds the reply pipe any more
    print('SIGKILL of the worker alone: the reply pipe ended after %.2f s with %r' % (
        time.monotonic() - began, reply))
    print('right after: %s' % (describe(group_processes(pgid)) or 'nothing'))
    while group_processes(pgid) and time.monotonic() - began < 5:
        time.sleep(0.01)
    left = group_processes(pgid)
    print('%.2f s after: %s' % (time.monotonic() - began, describe(left) or 'nothing left'))
    for pid, p in sorted(left.items()):
        with open('/proc/%d/stat' % pid, 'rb') as f:
            stat = f.read()
        print('  pid %d %s, parent %s' % (pid, p[0], stat[stat.rindex(b')') + 2:].split()[1].decode()))
    if left:
        os.killpg(pgid, signal.SIGKILL)
        time.sleep(1)
        print('after SIGKILL of the group: %s' % (describe(group_processes(pgid)) or 'nothing left'))
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument('--books', default=os.path.join(SOURCE, 'build', 'testbooks'))
    parser.add_argument('--worker', default=os.path.join(SOURCE, 'job', 'converter-worker.py'))
    parser.add_argument('--ebook-convert', default=shutil.which('ebook-convert') or '/usr/bin/ebook-convert')
    parser.add_argument('--calibre-debug', default=shutil.which('calibre-debug') or '/usr/bin/calibre-debug')
    parser.add_argument('--rounds', type=int, default=1, help='pass over the books this many times')
    parser.add_argument('--kill', action='store_true', help='also kill a worker mid-book')
    parser.add_argument('--kill-only', action='store_true', help='only kill a worker mid-book')
    parser.add_argument('--keep', action='store_true', help='keep the work folder')
    parser.add_argument('--worker-log', help="file for the worker's own output between books")
    parser.add_argument('--verbose', action='store_true', help='print every last log line')
    args = parser.parse_args()
    if os.geteuid() == 0:
        # The web engine refuses to start its sandbox as root; the program does the same.
        os.environ['QTWEBENGINE_DISABLE_SANDBOX'] = '1'
    work = tempfile.mkdtemp(prefix='warm-vs-cold-')
    try:
        print('load average at start: %s' % open('/proc/loadavg').read().strip())
        failures = 0 if args.kill_only else run_checks(args, work)
        if args.kill or args.kill_only:
            kill_check(args, work)
        print('load average at end: %s' % open('/proc/loadavg').read().strip())
    finally:
        if args.keep:
            print('work folder kept: %s' % work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
