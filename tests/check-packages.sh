#!/usr/bin/env bash
# Builds the two packages and checks them as a user would meet them. It
# never installs, removes or even looks at a package of this system's own:
# the .deb goes into a scratch root in a temporary folder, with a dpkg
# database and log of its own there (dpkg --root), so no root is needed and
# a list-item you have installed stays as it is.
#  - list-item_VERSION_amd64.deb: lintian reports no error and no warning;
#    it holds the tool, its manual page, bash completion, copyright and
#    changelog, and names the C library linked into the tool (Built-Using,
#    and its licence in the copyright); dpkg installs it into the scratch
#    root, where the tool runs and the completion works in bash, and
#    removes it again (Debian: dpkg-dev and file for the build, lintian);
#  - `cmake --install` into a scratch prefix puts the same files in place;
#  - list-item-VERSION-win64.zip unpacks into one folder of that name,
#    which holds list-item.exe, with its version information and manifest,
#    which runs under Wine, and a README.txt, LICENSE.txt and
#    THIRD-PARTY-NOTICES.txt with CR LF line ends (Debian:
#    g++-mingw-w64-x86-64, wine, zip);
#  - both, built again from the same files in another folder, are the same
#    bytes, their members with the time of the commit built.
set -euo pipefail
cd "$(dirname "$0")/.."
version=$(sed -n 's/^project(list-item VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Whatever the tools below leave in a temporary folder goes with this one.
mkdir "$work/tmp"
export TMPDIR="$work/tmp"
fail() { echo "check-packages: $*" >&2; exit 1; }
say() { echo "check-packages: $*"; }

cmake --workflow --preset deb
deb=build/release/list-item_${version}_amd64.deb
[[ -f $deb ]] || fail "no $deb"

say "lintian $deb"
command -v lintian >/dev/null || fail "no lintian (./setup.sh all installs it)"
# (Its note that it runs as root is left out.)
if ! tags=$(lintian --fail-on error,warning --display-info "$deb" 2>&1); then
  echo "$tags"
  fail "lintian reports errors or warnings"
fi
grep -v '^running with root privileges' <<<"$tags" || true

files=$(dpkg-deb -c "$deb" | awk '$6 != "./" { print $6 }' | sort | tr '\n' ' ')
wanted="./usr/ ./usr/bin/ ./usr/bin/list-item ./usr/share/ ./usr/share/bash-completion/ \
./usr/share/bash-completion/completions/ ./usr/share/bash-completion/completions/list-item \
./usr/share/doc/ ./usr/share/doc/list-item/ ./usr/share/doc/list-item/changelog.gz \
./usr/share/doc/list-item/copyright ./usr/share/lintian/ ./usr/share/lintian/overrides/ \
./usr/share/lintian/overrides/list-item ./usr/share/man/ ./usr/share/man/man1/ \
./usr/share/man/man1/list-item.1.gz "
[[ $files == "$wanted" ]] || fail "$deb holds: $files"
# The C library is linked in: the package names its source, and its
# copyright the library's licence.
[[ $(dpkg-deb -f "$deb" Built-Using) =~ ^glibc\ \(=\ [^\)]+\)$ ]] ||
  fail "$deb has no Built-Using: glibc (= VERSION)"

# The installed files, wherever they were put: PREFIX is /usr for the .deb.
check_installed() {
  local root=$1 prefix=$2
  [[ $("$root$prefix/bin/list-item" --version) == "list-item $version" ]] ||
    fail "$root$prefix/bin/list-item: wrong version"
  mkdir -p "$work/run"
  cp examples/itemdata.txt "$work/run/"
  (cd "$work/run" && "$root$prefix/bin/list-item" -k weapon -g b) || fail "installed list-item cannot run"
  [[ $(wc -l < "$work/run/weapon.txt") -eq 6 ]] || fail "installed list-item: wrong weapon.txt"
  rm -r "$work/run"
  mandoc -Tlint -W warning "$root$prefix/share/man/man1/list-item.1.gz" || fail "manual page"
  # `man list-item` finds it where the man command is (man-db; a minimal system has none).
  if command -v man >/dev/null; then
    [[ $(man -M "$root$prefix/share/man" -w list-item) == "$root$prefix/share/man/man1/list-item.1.gz" ]] ||
      fail "man does not find list-item in $root$prefix/share/man"
  fi
  bash --norc --noprofile tests/completion_test.sh "$root$prefix/share/bash-completion/completions/list-item" ||
    fail "bash completion"
  # bash-completion's own loader (setup.sh installs it) finds the completion
  # where the package put it, as it does under /usr for the .deb.
  XDG_DATA_DIRS="$root$prefix/share" bash --norc --noprofile -c \
    'source /usr/share/bash-completion/bash_completion && __load_completion list-item && complete -p list-item' \
    >/dev/null 2>&1 || fail "bash-completion does not load the completion from $root$prefix/share"
  grep -q '^License: Expat$' "$root$prefix/share/doc/list-item/copyright" || fail "copyright"
  grep -q 'common-licenses/LGPL-2.1' "$root$prefix/share/doc/list-item/copyright" ||
    fail "copyright does not name the C library's licence"
  [[ $(gzip -dc "$root$prefix/share/doc/list-item/changelog.gz" | head -n 1) == \
     "list-item ($version) unstable; urgency=medium" ]] || fail "changelog does not start with $version"
}

say "dpkg --root $work/root: install, run, remove"
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status"
# The package needs nothing (the tool is linked statically), so it installs
# into an empty root.
# dpkg looks for ldconfig and start-stop-daemon in PATH before it installs
# anything, and a user's PATH has no sbin folders.
dpkg_root=(env PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"
           dpkg --root="$root" --log="$work/dpkg.log" --force-not-root)
"${dpkg_root[@]}" -i "$deb"
check_installed "$root" /usr
"${dpkg_root[@]}" -r list-item
[[ -z $(find "$root/usr" -type f) ]] || fail "dpkg -r left $(find "$root/usr" -type f)"

say "cmake --install into $work/local"
cmake --install build/release --prefix "$work/local"
check_installed "$work/local" ""

command -v zip >/dev/null || fail "no zip (./setup.sh all installs it)"
cmake --workflow --preset zip
zip=build/mingw/list-item-${version}-win64.zip
[[ -f $zip ]] || fail "no $zip"
mkdir "$work/unzipped"
(cd "$work/unzipped" && cmake -E tar xf "$OLDPWD/$zip")
# One folder, named as the zip is, as release zips unpack.
[[ $(cd "$work/unzipped" && ls -A) == "list-item-${version}-win64" ]] ||
  fail "$zip unpacks into more than list-item-${version}-win64/: $(ls -A "$work/unzipped")"
mv "$work/unzipped/list-item-${version}-win64" "$work/zip"
[[ $(cd "$work/zip" && ls -A | tr '\n' ' ') == "LICENSE.txt README.txt THIRD-PARTY-NOTICES.txt list-item.exe " ]] ||
  fail "zip holds: $(ls -A "$work/zip")"
for text in README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt; do
  lines=$(wc -l < "$work/zip/$text")
  [[ $lines -gt 0 && $(grep -c $'\r$' "$work/zip/$text") -eq $lines ]] || fail "$text lines do not all end in CR LF"
done
bash tests/exe_resources_test.sh "$work/zip/list-item.exe" "$version" || fail "list-item.exe resources"
# Wine keeps its prefix, home, settings and server socket in the work folder.
mkdir -p "$work/home"
export WINEARCH=win64 WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
  HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
  XDG_CACHE_HOME="$work/home/.cache" XDG_STATE_HOME="$work/home/.local/state"
sh cmake/wine-prefix.sh wine wineserver
shown=$(wine "$work/zip/list-item.exe" --version | tr -d '\r')
help=$(wine "$work/zip/list-item.exe" '/?' | tr -d '\r' | head -n 1)
wineserver -k || true
[[ $shown == "list-item $version" ]] || fail "list-item.exe --version shows '$shown'"
[[ $help == "Usage: list-item" ]] || fail "list-item.exe /? shows '$help'"
# Reproducible: built again from the same files in another folder, by a
# builder with another umask, both packages are the same bytes, every member
# with the time of the commit built (of the newest CHANGELOG.md entry without
# git; SOURCE_DATE_EPOCH if set).
say "build both again in $work/again: the same bytes"
mkdir "$work/again"
tar --exclude=./build -cf - . | tar -C "$work/again" -xf -
(cd "$work/again" && umask 002 && cmake --workflow --preset deb && cmake --workflow --preset zip) \
  >"$work/again.log" 2>&1 || { cat "$work/again.log"; fail "the second build failed"; }
cmp "$deb" "$work/again/$deb" || fail "$deb built twice differs"
cmp "$zip" "$work/again/$zip" || fail "$zip built twice differs"
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || true)}
if [[ -n $epoch ]]; then
  when=$(TZ=UTC0 date -d "@$epoch" '+%Y-%m-%d %H:%M')
  times=$(dpkg-deb --fsys-tarfile "$deb" | TZ=UTC0 tar -tv --full-time | awk '{ print $4 " " substr($5, 1, 5) }' | sort -u)
  [[ $times == "$when" ]] || fail "$deb members are not all of $when: $times"
fi
say "$deb and $zip are good"
