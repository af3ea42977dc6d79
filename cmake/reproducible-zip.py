#!/usr/bin/env python3
"""Rewrites a zip archive so that the same files always give the same bytes: entries in name
order, each with one fixed time, fixed attributes, and no extra fields (no Unix owner, no
second time stamp), deflated at one level.
    reproducible-zip.py <archive.zip> <seconds since 1970, UTC>
"""
import sys
import time
import zipfile


def main(path, epoch):
    # The zip format's DOS time starts in 1980.
    stamp = time.gmtime(max(int(epoch), 315532800))[:6]
    with zipfile.ZipFile(path) as source:
        entries = sorted((info.filename, source.read(info)) for info in source.infolist() if not info.is_dir())
    with zipfile.ZipFile(path, "w") as target:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.create_system = 3  # Unix, wherever it is made
            info.external_attr = 0o100644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            target.writestr(info, data, compresslevel=9)


if __name__ == "__main__":
    if len(sys.argv) != 3 or not sys.argv[2].isdigit():
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
