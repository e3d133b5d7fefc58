#!/usr/bin/env bash
# The machine's own /dev as the system makes it, which no test may change:
# /dev/stdin, /dev/stdout and /dev/stderr links to /proc/self/fd/0, 1 and
# 2, and /dev/null a character device 1,3 of mode 0666. CTest runs this
# after a build's unit and end-to-end cases, and CI at its very end. It never
# skips: whatever differs is a fault, of a test or of the machine, and is
# put back by hand (each message says how).
set -u
status=0
fault() {
  echo "THE MACHINE'S /dev IS NOT AS THE SYSTEM MADE IT: $1" >&2
  status=1
}

links=(stdin stdout stderr)
for fd in 0 1 2; do
  name=/dev/${links[fd]} want=/proc/self/fd/$fd
  if [[ ! -L $name ]]; then
    fault "$name is no link ($(stat -c %F "$name" 2>&1)); as root, put it back: rm -f $name && ln -s $want $name"
  elif [[ $(readlink "$name") != "$want" ]]; then
    fault "$name leads to $(readlink "$name"), not $want; as root, put it back: ln -sfn $want $name"
  fi
done

null=$(stat -c '%F %t,%T %a' /dev/null 2>&1)
if [[ $null != 'character special file 1,3 666' ]]; then
  fault "/dev/null is $null, not the character device 1,3 of mode 0666; as root, put it back: rm -f /dev/null && mknod -m 0666 /dev/null c 1 3"
fi

((status == 0)) && echo "/dev/stdin, /dev/stdout, /dev/stderr and /dev/null are as the system made them"
exit $status
