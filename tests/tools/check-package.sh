#!/usr/bin/env bash
# Builds the Debian package from a build directory and checks what it holds: its name and
# version, exactly the program (stripped and hardened), the manual, the copyright file,
# the changelog and the examples; that lintian finds no error and no warning in it; that
# it installs into a scratch root and is removed from it without a trace; and that
# `make uninstall` takes away what the install of the build put into a scratch prefix.
# Nothing is installed on this machine.
#   tests/tools/check-package.sh BUILD_DIR [CPACK [CMAKE]]
set -euo pipefail
build=$(realpath "$1")
cpack=${2:-cpack}
cmake=${3:-cmake}
for tool in dpkg dpkg-deb readelf lintian make "$cpack"; do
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
package_version=$(dpkg-deb -f "$deb" Version)
[ "scrivlet ${package_version%-*}" = "$version" ] || fail "package version $package_version, program says $version"
[ "${package_version##*-}" != "$package_version" ] || fail "package version $package_version has no revision"
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "no dependency on the C library"

# Exactly these files, and nothing else (no test programs, no build leftovers).
expected="./usr/bin/scrivlet
./usr/share/doc/scrivlet/README.md
./usr/share/doc/scrivlet/changelog.Debian.gz
./usr/share/doc/scrivlet/copyright
./usr/share/doc/scrivlet/examples/letter.txt
./usr/share/doc/scrivlet/examples/scrivlet.ini
./usr/share/lintian/overrides/scrivlet
./usr/share/man/man1/scrivlet.1.gz"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
[ "$files" = "$expected" ] || fail "the package holds:
$files"

dpkg-deb -x "$deb" "$work/x"
program="$work/x/usr/bin/scrivlet"
[ -x "$program" ] || fail "the program is not executable"
if readelf -S "$program" | grep -Eq '\.symtab|\.debug_'; then fail "the program is not stripped"; fi
# A build with the sanitizers is built without the hardening (they take over the same
# calls): its package is checked for everything else.
hardening_tags=()
if grep -q '^SCRIVLET_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then
  hardening_tags=(--suppress-tags hardening-no-fortify-functions,hardening-no-bindnow,hardening-no-relro,hardening-no-pie)
else
  readelf -h "$program" | grep -q 'Type: *DYN' || fail "the program is not position independent"
  readelf -d "$program" | grep -Eq 'FLAGS.*\bNOW\b' || fail "the program's symbols are not bound at the start"
  readelf -l "$program" | grep -q 'GNU_RELRO' || fail "the program has no read-only relocations"
fi
[ "$("$program" --version)" = "$version" ] || fail "the packaged program's version"
zcat "$work/x/usr/share/man/man1/scrivlet.1.gz" | grep -q "^\.TH SCRIVLET 1 .*\"Scrivlet ${version#scrivlet }\"" ||
  fail "the manual does not carry the version ${version#scrivlet }"
source=$(realpath "$(dirname "$0")/../..")
cmp -s "$work/x/usr/share/doc/scrivlet/examples/scrivlet.ini" "$source/examples/scrivlet.ini" ||
  fail "the example rules differ from examples/scrivlet.ini"
# The manual shown from the source tree carries the version too.
head -1 "$source/doc/scrivlet.1" | grep -q "\"Scrivlet ${version#scrivlet }\"" ||
  fail "doc/scrivlet.1 does not carry the version ${version#scrivlet }"
zcat "$work/x/usr/share/doc/scrivlet/changelog.Debian.gz" | head -1 | grep -q "^scrivlet ($package_version) " ||
  fail "the changelog does not begin with $package_version"
grep -q "Copyright (c) 2027 The Scrivlet developers" "$source/LICENSE" || fail "LICENSE"
grep -q "^Copyright: 2027 The Scrivlet developers$" "$work/x/usr/share/doc/scrivlet/copyright" ||
  fail "the copyright file does not name the holder of LICENSE"

# Lintian, as root where the tests run as root; every error and every warning fails.
lintian --allow-root --fail-on error,warning "${hardening_tags[@]}" "$deb" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log" >&2; fail "lintian"; }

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

# make install into a scratch prefix from this build, then make uninstall: nothing stays.
prefix="$work/prefix"
make --no-print-directory -C "$source" install-built RELEASE="$build" PREFIX="$prefix" CMAKE="$cmake" \
  >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "make install"; }
[ -x "$prefix/bin/scrivlet" ] || fail "make install did not install the program"
make --no-print-directory -C "$source" uninstall RELEASE="$build" >"$work/uninstall.log" 2>&1 ||
  { cat "$work/uninstall.log" >&2; fail "make uninstall"; }
left=$(find "$prefix" -mindepth 1 -not -type d; find "$prefix" -mindepth 1 -type d -name scrivlet)
[ -z "$left" ] || fail "make uninstall left:
$left"
# After make package the build's own install list holds the package's paths: those are
# never what make uninstall removes.
"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/again" >"$work/cpack.log" 2>&1 || fail "cpack"
if make --no-print-directory -C "$source" uninstall RELEASE="$build" >"$work/uninstall.log" 2>&1; then
  fail "make uninstall with nothing installed: $(cat "$work/uninstall.log")"
fi
echo "package $(basename "$deb"): contents, version, strip, hardening, lintian, install and removal as expected"
