#!/bin/sh
# The replay where /dev/shm is a folder that cannot be written: a read-only
# memory file system over it, in a private mount namespace of its own, so
# that the machine's is never touched. Exits 77 (skipped) where no such
# namespace can be made (not root).
#   fuzz/replay_read_only_shm.sh REPLAY CORPUS
unshare --mount --propagation private true 2>/dev/null || exit 77
exec unshare --mount --propagation private sh -c '
  mount -t tmpfs -o ro,size=64k tmpfs /dev/shm || exit 77
  exec "$0" "$1"' "$1" "$2"
