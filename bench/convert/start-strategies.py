#!/usr/bin/env python3
# How a slot's converter should start, measured: the three ways a job slot can take its books
# against the bare one-at-a-time ebook-convert loop over the same books, for 1, 2 and 4 books per
# slot with 1 and 2 slots at once.
#
#   cold    every book runs ebook-convert
#   first   the slot's converter-worker.py is loaded first, then takes every book
#   hidden  the slot's first book runs ebook-convert while its worker loads beside it; the
#           worker takes the rest (with one book the worker is loaded for nothing and stopped)
#
# Slots take the next book as they free up, as the program's slots do; the worker runs as the
# job supervisor runs it (warm-vs-cold.py's Worker) and is stopped, its whole process group,
# when its slot is done. Each round runs every way of every case once, in a turned order, so
# that load coming and going hits all of them; the ratios to the loop are taken round by round
# and their median printed.
#
#   start-strategies.py --books BUILD/testbooks [--rounds 3] [--per-slot 1,2,4] [--jobs 1,2]

import argparse
import os
import queue
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
from importlib import import_module  # noqa: E402

Worker = import_module('warm-vs-cold').Worker

WAYS = ('loop', 'cold', 'first', 'hidden')


def cold_book(args, source, out, env):
    target = os.path.join(out, os.path.splitext(os.path.basename(source))[0] + '.pdf')
    return subprocess.run([args.ebook_convert, source, target], stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env).returncode


def stop_worker(worker):
    try:
        os.killpg(worker.process.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    worker.process.wait()


def run_slot(args, way, books, out, temp):
    """One slot: takes books from the queue until it is empty."""
    env = dict(os.environ, TMPDIR=temp, CALIBRE_TEMP_DIR=temp)
    worker = None
    first = True
    failures = 0
    while True:
        try:
            source = books.get_nowait()
        except queue.Empty:
            break
        if way != 'cold' and worker is None:
            worker = Worker(args.calibre_debug, args.worker, temp, wait=(way == 'first'))
        if way == 'cold' or (way == 'hidden' and first):
            failures += cold_book(args, source, out, env) != 0
        else:
            if not hasattr(worker, 'ready'):
                worker.await_ready()
                if worker.ready != b'ready\n':
                    sys.exit('the worker did not start')
            target = os.path.join(out, os.path.splitext(os.path.basename(source))[0] + '.pdf')
            log = os.path.join(temp, 'log')
            open(log, 'wb').close()
            failures += worker.convert(source, target, log) != 0
        first = False
    if worker:
        stop_worker(worker)
    return failures


def timed(args, way, books, slots, work):
    out = tempfile.mkdtemp(dir=work, prefix=way + '-')
    began = time.monotonic()
    if way == 'loop':
        env = dict(os.environ)
        subprocess.run(['sh', '-c', 'out=$1; shift; for f; do b=${f##*/}; '
                        'ebook-convert "$f" "$out/${b%.*}.pdf"; done', 'sh', out] + books,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    else:
        pending = queue.Queue()
        for book in books:
            pending.put(book)
        threads = []
        for slot in range(slots):
            temp = tempfile.mkdtemp(dir=work, prefix='slot-')
            threads.append(threading.Thread(target=run_slot,
                                            args=(args, way, pending, out, temp)))
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    seconds = time.monotonic() - began
    made = len([n for n in os.listdir(out) if n.endswith('.pdf')])
    shutil.rmtree(out, ignore_errors=True)
    if made != len(books):
        sys.exit('%s made %d of %d PDFs' % (way, made, len(books)))
    return seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--books', default=os.path.join(SOURCE, 'build', 'testbooks'))
    parser.add_argument('--worker', default=os.path.join(SOURCE, 'job', 'converter-worker.py'))
    parser.add_argument('--ebook-convert', default=shutil.which('ebook-convert') or '/usr/bin/ebook-convert')
    parser.add_argument('--calibre-debug', default=shutil.which('calibre-debug') or '/usr/bin/calibre-debug')
    parser.add_argument('--rounds', type=int, default=3)
    parser.add_argument('--per-slot', default='1,2,4')
    parser.add_argument('--jobs', default='1,2')
    args = parser.parse_args()
    if os.geteuid() == 0:
        # The web engine refuses to start its sandbox as root; the program does the same.
        os.environ['QTWEBENGINE_DISABLE_SANDBOX'] = '1'

    sources = sorted(os.path.join(args.books, n) for n in os.listdir(args.books)
                     if n.endswith('.mobi'))
    cases = [(jobs, per) for jobs in map(int, args.jobs.split(','))
             for per in map(int, args.per_slot.split(','))]
    work = tempfile.mkdtemp(prefix='start-strategies-')
    try:
        # Copies under names of their own, so every PDF of a batch has its own name.
        folder = os.path.join(work, 'books')
        os.mkdir(folder)
        most = max(jobs * per for jobs, per in cases)
        books = []
        for i in range(most):
            source = sources[i % len(sources)]
            books.append(os.path.join(folder, '%02d %s' % (i, os.path.basename(source))))
            shutil.copyfile(source, books[-1])

        times = {case: {way: [] for way in WAYS} for case in cases}
        loads = []
        for round_ in range(args.rounds):
            loads.append(os.getloadavg()[0])
            for n, case in enumerate(cases):
                jobs, per = case
                turn = (round_ + n) % len(WAYS)
                order = WAYS[turn:] + WAYS[:turn]
                for way in order:
                    times[case][way].append(timed(args, way, books[:jobs * per], jobs, work))
                print('round %d, %d slot(s), %d book(s) each: %s' % (
                    round_ + 1, jobs, per, ', '.join('%s %.1f s' % (w, times[case][w][-1])
                                                     for w in WAYS)), flush=True)
            loads.append(os.getloadavg()[0])

        print('\nload average (1 min) at the rounds\' starts and ends: %s' % ' '.join(
            '%.1f' % x for x in loads))
        print('\n| slots | books per slot | loop (median) | cold | worker first | hidden start |')
        print('|---|---|---|---|---|---|')
        for case in cases:
            jobs, per = case
            loop = times[case]['loop']
            cells = []
            for way in WAYS[1:]:
                ratios = [t / l for t, l in zip(times[case][way], loop)]
                cells.append('%.2f (%s)' % (statistics.median(ratios),
                                            ' '.join('%.2f' % r for r in ratios)))
            print('| %d | %d | %.1f s | %s |' % (jobs, per, statistics.median(loop),
                                                  ' | '.join(cells)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
