#!/bin/sh
# Runs an aarch64 program under qemu-user with Debian's arm64 cross root.
# The root's lib/ comes first on the program's library path, before any the
# caller sets, so the program gets the C library that matches the root's
# loader: otherwise the loader also looks in the build machine's
# /lib/aarch64-linux-gnu, where an arm64 libc6 of another build may be
# installed.
root=/usr/aarch64-linux-gnu
exec qemu-aarch64 -L "$root" -E "LD_LIBRARY_PATH=$root/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" "$@"
