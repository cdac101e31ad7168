#!/usr/bin/env bash
# Checks what the built library takes from other libraries: nothing beyond
# the C library and the platform's dynamic loader (which holds the stack
# protector's guard on aarch64), and from them no allocator, no file or
# terminal output, no environment and no C++ runtime (__cxa_finalize comes
# with every shared object and is allowed).
set -euo pipefail
lib=$1
fail=0
needed=$(readelf -dW "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for n in $needed; do
  case "$n" in
    libc.so.* | ld-linux*.so.*) ;;
    *) echo "depends on $n"; fail=1 ;;
  esac
done
forbidden='^(malloc|calloc|realloc|reallocarray|free|aligned_alloc|posix_memalign|memalign|valloc|_Zn[wa].*|_Zd[la].*|__cxa_(guard|throw|allocate|begin_catch|rethrow|pure_virtual).*|__gxx_personality.*|open|open64|openat|fopen|fopen64|creat|write|fwrite|printf|fprintf|vfprintf|puts|fputs|putchar|perror|syslog|getenv|secure_getenv|__libc_.*)$'
bad=$(nm -D --undefined-only "$lib" | awk '{ sub(/@.*/, "", $NF); print $NF }' | grep -E "$forbidden" || true)
if [ -n "$bad" ]; then
  echo "imports functions the library must not use:"
  echo "$bad"
  fail=1
fi
[ "$fail" -eq 0 ] && echo "imports only from the C library and its loader, and no allocator, I/O or environment"
exit "$fail"
