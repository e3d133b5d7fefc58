#!/usr/bin/env bash
# Builds the two packages and checks them as a user would meet them:
#  - list-item_VERSION_amd64.deb installs with dpkg, runs, brings its manual
#    page, and is removed again (as root, or through sudo; Debian: dpkg-dev
#    and file for the build);
#  - list-item-VERSION-win64.zip holds list-item.exe, which runs under Wine,
#    and a README.txt with CR LF line ends (Debian: g++-mingw-w64-x86-64, wine).
set -euo pipefail
cd "$(dirname "$0")/.."
version=$(sed -n 's/^project(list-item VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check-packages: $*" >&2; exit 1; }
as_root=()
if [[ $(id -u) != 0 ]]; then as_root=(sudo); fi

cmake --workflow --preset deb
deb=build/release/list-item_${version}_amd64.deb
[[ -f $deb ]] || fail "no $deb"
"${as_root[@]}" dpkg -i "$deb"
[[ $(list-item --version) == "list-item $version" ]] || fail "installed list-item: wrong version"
[[ -f /usr/share/man/man1/list-item.1.gz ]] || fail "no manual page installed"
cp examples/itemdata.txt "$work/"
(cd "$work" && list-item -k weapon -g b) || fail "installed list-item cannot run"
[[ $(wc -l < "$work/weapon.txt") -eq 6 ]] || fail "installed list-item: wrong weapon.txt"
"${as_root[@]}" dpkg -r list-item
[[ ! -e /usr/bin/list-item ]] || fail "dpkg -r left /usr/bin/list-item"

cmake --workflow --preset zip
zip=build/mingw/list-item-${version}-win64.zip
[[ -f $zip ]] || fail "no $zip"
mkdir "$work/zip"
(cd "$work/zip" && cmake -E tar xf "$OLDPWD/$zip")
[[ $(cd "$work/zip" && ls | tr '\n' ' ') == "README.txt list-item.exe " ]] || fail "zip holds: $(ls "$work/zip")"
lines=$(wc -l < "$work/zip/README.txt")
[[ $lines -gt 0 && $(grep -c $'\r$' "$work/zip/README.txt") -eq $lines ]] || fail "README.txt lines do not all end in CR LF"
# Wine keeps its prefix, home, settings and server socket in the work folder.
mkdir -p "$work/home" "$work/tmp"
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
  HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
  XDG_CACHE_HOME="$work/home/.cache" XDG_STATE_HOME="$work/home/.local/state" TMPDIR="$work/tmp"
shown=$(wine "$work/zip/list-item.exe" --version | tr -d '\r')
wineserver -k || true
[[ $shown == "list-item $version" ]] || fail "list-item.exe --version shows '$shown'"
echo "check-packages: $deb and $zip are good"
