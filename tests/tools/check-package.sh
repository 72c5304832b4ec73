#!/usr/bin/env bash
# Builds the Debian package from a build directory and checks what it holds: its name and
# version, exactly the program (stripped), the manual and the examples, and that it
# installs into a scratch root and is removed from it without a trace. Nothing is
# installed on this machine.
#   tests/tools/check-package.sh BUILD_DIR [CPACK]
set -euo pipefail
build=$(realpath "$1")
cpack=${2:-cpack}
for tool in dpkg dpkg-deb readelf "$cpack"; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is missing"; exit 77; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/scrivlet-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack"; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "not one package: ${debs[*]}"
deb=${debs[0]}
version=$("$build/scrivlet" --version)
[ "$(dpkg-deb -f "$deb" Package)" = scrivlet ] || fail "package name"
[ "scrivlet $(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version, program says $version"
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "no dependency on the C library"

# Exactly these files, and nothing else (no test programs, no build leftovers).
expected="./usr/bin/scrivlet
./usr/share/doc/scrivlet/README.md
./usr/share/doc/scrivlet/examples/letter.txt
./usr/share/doc/scrivlet/examples/scrivlet.ini
./usr/share/man/man1/scrivlet.1.gz"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
[ "$files" = "$expected" ] || fail "the package holds:
$files"

dpkg-deb -x "$deb" "$work/x"
program="$work/x/usr/bin/scrivlet"
[ -x "$program" ] || fail "the program is not executable"
if readelf -S "$program" | grep -Eq '\.symtab|\.debug_'; then fail "the program is not stripped"; fi
[ "$("$program" --version)" = "$version" ] || fail "the packaged program's version"
zcat "$work/x/usr/share/man/man1/scrivlet.1.gz" | grep -q "^\.TH SCRIVLET 1 .*\"Scrivlet ${version#scrivlet }\"" ||
  fail "the manual does not carry the version ${version#scrivlet }"
cmp -s "$work/x/usr/share/doc/scrivlet/examples/scrivlet.ini" "$(dirname "$0")/../../examples/scrivlet.ini" ||
  fail "the example rules differ from examples/scrivlet.ini"

# Installed into a scratch root and removed again: nothing stays behind.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --force-depends -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i"; }
[ -x "$root/usr/bin/scrivlet" ] || fail "dpkg -i did not install the program"
[ -f "$root/usr/share/man/man1/scrivlet.1.gz" ] || fail "dpkg -i did not install the manual"
dpkg --root="$root" -r scrivlet >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -r"; }
left=$(cd "$root" && find . -mindepth 1 -not -path './var' -not -path './var/*')
[ -z "$left" ] || fail "dpkg -r left:
$left"
echo "package $(basename "$deb"): contents, version, strip, install and removal as expected"
