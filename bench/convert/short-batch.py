#!/usr/bin/env python3
# A short batch timed from outside, whole commands: the 6 test books and 2 bad ones (random
# bytes, a DRM-locked copy) through the bare one-at-a-time ebook-convert loop, the command line
# one book at a time (--jobs 1, the window's classic run) and with its default jobs. Each round
# runs the three in a turned order; the ratios to the loop are taken round by round.
#
#   short-batch.py --books BUILD/testbooks --program BUILD/tavrel-converter/tavrel-converter
#                  [--rounds N]

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from importlib import import_module  # noqa: E402

make_bad_books = import_module('warm-vs-cold').make_bad_books


def timed(command, env):
    start = time.monotonic()
    subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--books', required=True)
    parser.add_argument('--program', required=True)
    parser.add_argument('--rounds', type=int, default=3)
    args = parser.parse_args()

    env = dict(os.environ)
    if os.geteuid() == 0:
        env['QTWEBENGINE_DISABLE_SANDBOX'] = '1'
    with tempfile.TemporaryDirectory() as work:
        books = sorted(os.path.join(args.books, n) for n in os.listdir(args.books)
                       if n.endswith('.mobi'))[:6]
        bad = make_bad_books(work, books[0])
        books += [bad['random bytes.mobi'], bad['locked.mobi']]
        outs = {}
        for way in ('loop', 'one at a time', 'default jobs'):
            outs[way] = os.path.join(work, way.replace(' ', '-'))
            os.mkdir(outs[way])
        commands = {
            'loop': ['sh', '-c', 'out=$1; shift; for f; do b=${f##*/}; '
                     'ebook-convert "$f" "$out/${b%.*}.pdf"; done', 'sh', outs['loop']] + books,
            'one at a time': [args.program, '--convert', '--quiet', '--jobs', '1', '--output',
                              outs['one at a time']] + books,
            'default jobs': [args.program, '--convert', '--quiet', '--output',
                             outs['default jobs']] + books,
        }
        ways = list(commands)
        ratios = {way: [] for way in ways[1:]}
        for round_ in range(args.rounds):
            order = ways[round_ % 3:] + ways[:round_ % 3]
            times = {way: timed(commands[way], env) for way in order}
            line = ', '.join('%s %.1f s' % (way, times[way]) for way in ways)
            for way in ways[1:]:
                ratios[way].append(times[way] / times['loop'])
            print('round %d (%s, load %.1f): %s' % (round_ + 1, ' then '.join(order),
                                                   os.getloadavg()[0], line), flush=True)
        for way in ways[1:]:
            print('%s / loop: median %.3f (%s)' % (
                way, statistics.median(ratios[way]),
                ' '.join('%.3f' % r for r in ratios[way])))


if __name__ == '__main__':
    main()
