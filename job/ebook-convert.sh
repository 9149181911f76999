#!/bin/sh
# The converter of the calibre installed on this machine (Debian package calibre).
exec /usr/bin/ebook-convert "$@"
