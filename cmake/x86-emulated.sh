#!/bin/sh
# Succeeds where 32-bit x86 programs run under user-mode emulation: a
# registered qemu-i386 handler takes them before the kernel's own loader.
for f in /proc/sys/fs/binfmt_misc/*; do
  grep -qs '^interpreter .*qemu-i386' "$f" && head -n 1 "$f" | grep -qx enabled && exit 0
done
/lib/ld-linux.so.2 --version >/dev/null 2>&1 && exit 1
exit 0
