#!/usr/bin/env bash
# list-item.exe as Windows sees it before it runs: a console program with
# version information (what Explorer's Properties show) and a manifest.
# Usage: exe_resources_test.sh EXE VERSION  (Debian: binutils-mingw-w64-x86-64)
set -uo pipefail
exe=$1 version=$2
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
objcopy=${OBJCOPY:-x86_64-w64-mingw32-objcopy}
failures=0
fail() { echo "$exe: $*"; failures=1; }

headers=$("$objdump" -p "$exe") || exit 1
grep -q $'^Subsystem\t\t00000003\t(Windows CUI)' <<<"$headers" || fail "not a console program"
# One version resource (type 16) and one manifest (type 24), each of ID 1.
types=$(sed -n '/The .rsrc Resource Directory section/,/Resources start/p' <<<"$headers" |
        awk '/^0[0-9a-f]+   Entry: ID: / { sub(",", "", $4); print $4 }' | tr '\n' ' ')
[[ $types == "0x000010 0x000018 " ]] || fail "resource types: '$types', wanted 0x000010 0x000018"

# The resources' bytes: the version strings are UTF-16, so drop the zero bytes.
rsrc=$(mktemp)
trap 'rm -f "$rsrc"' EXIT
"$objcopy" -O binary --only-section=.rsrc "$exe" "$rsrc" || exit 1
text=$(tr -d '\0' <"$rsrc" | tr -c '[:print:]' '\n')
for wanted in "ProductName" "list-item" "ProductVersion" "FileVersion" "$version" \
              "FileDescription" "Lists the items of one kind" "LegalCopyright" "MIT License" \
              'level="asInvoker"' '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>' \
              "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}" "{1f676c76-80e1-4239-95bb-83d0f6d0da78}" \
              "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}" "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"; do
  grep -qF -- "$wanted" <<<"$text" || fail "no '$wanted' in its resources"
done
grep -q "version=\"$version.0\"" <<<"$text" || fail "manifest is not of version $version.0"
exit $failures
