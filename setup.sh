#!/usr/bin/env bash
# Installs the Debian packages a build needs, as root or through sudo:
#   ./setup.sh tool    the tool alone (the release preset)
#   ./setup.sh quick   also the native tests (the dev preset)
#   ./setup.sh all     also the sanitizer, portable, Windows (Wine), fuzz and package builds
# Packages already installed are left alone; nothing is fetched when all are.
set -euo pipefail

tool=(git ca-certificates cmake ninja-build g++)
quick=(libgtest-dev googletest libbenchmark-dev clang-tidy mandoc acl strace)
# man-db and bash-completion: the package check finds the installed manual
# page with `man` and the completion with bash-completion's own loader.
all=(clang libclang-rt-14-dev g++-mingw-w64-x86-64 wine wine64 dpkg-dev file lintian zip man-db bash-completion)

case "${1:-all}" in
  tool) packages=("${tool[@]}") ;;
  quick) packages=("${tool[@]}" "${quick[@]}") ;;
  all) packages=("${tool[@]}" "${quick[@]}" "${all[@]}") ;;
  *) echo "usage: $0 [tool|quick|all]" >&2; exit 2 ;;
esac

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done
((${#missing[@]})) || exit 0

as_root=()
if [[ $(id -u) != 0 ]]; then as_root=(sudo); fi
echo "installing: ${missing[*]}"
"${as_root[@]}" apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y --no-install-recommends "${missing[@]}"
