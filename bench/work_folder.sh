# Sourced by measure.sh and compare.sh: their default work folder, on the
# memory file system where one can be written (the figures are meant for
# one), else in the temporary folder, with a word that it may be a disk.
default_work_folder() {
  if [[ -d /dev/shm && -w /dev/shm ]]; then
    echo /dev/shm/list-item-bench
  else
    echo "note: /dev/shm cannot be written; the work folder is in ${TMPDIR:-/tmp}, perhaps on a disk" >&2
    echo "${TMPDIR:-/tmp}/list-item-bench"
  fi
}
