#!/usr/bin/env python3
"""Writes a few small archives as the fuzzer's starting corpus."""
import io
import os
import sys
import zipfile


def archive(entries, method=zipfile.ZIP_DEFLATED):
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", method) as z:
        for name, body, mode in entries:
            info = zipfile.ZipInfo(name, date_time=(2020, 6, 1, 12, 0, 0))
            info.compress_type = method
            if mode:
                info.create_system = 3
                info.external_attr = mode << 16
            z.writestr(info, body)
    return data.getvalue()


def main(folder):
    os.makedirs(folder, exist_ok=True)
    seeds = {
        "plain": archive([("a.txt", b"hello\r\nworld\r\n", 0o100644),
                          ("dir/", b"", 0o40755),
                          ("dir/b.bin", bytes(range(256)) * 4, 0o100755)]),
        "stored": archive([("s.txt", b"stored text", 0)], zipfile.ZIP_STORED),
        "bzip2": archive([("z.txt", b"z" * 500, 0)], zipfile.ZIP_BZIP2),
        "hostile": archive([("../up.txt", b"up", 0), ("/abs.txt", b"abs", 0),
                            ("link", b"/tmp", 0o120777), ("link/x.txt", b"x", 0),
                            ("a\\..\\..\\b.txt", b"b", 0)]),
        "duplicates": archive([("same.txt", b"1", 0), ("same.txt", b"2", 0),
                               ("same.txt/inner", b"3", 0)]),
    }
    for name, data in seeds.items():
        with open(os.path.join(folder, name + ".zip"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
