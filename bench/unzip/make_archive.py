#!/usr/bin/env python3
"""Packs folders into one ZIP, links resolved, with the files' modes, as zip -r would."""
import os
import sys
import zipfile


def main(archive, folders):
    count = 0
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        for folder in folders:
            top = os.path.basename(folder.rstrip("/"))
            parent = os.path.dirname(folder.rstrip("/"))
            for dirpath, dirnames, filenames in os.walk(folder, followlinks=True):
                dirnames.sort()
                for name in sorted(filenames):
                    path = os.path.join(dirpath, name)
                    if not os.path.isfile(path):
                        continue  # dangling link or special file
                    z.write(path, os.path.relpath(path, parent))
                    count += 1
    print(f"{archive}: {count} files, {os.path.getsize(archive) / 1e6:.1f} MB")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
