#!/usr/bin/env bash
# Two clean builds of the same sources, in two folders of different depth, one after the
# other, in different time zones and locales, give a byte-identical launcher.exe, with no
# link time in its PE header and neither folder in its bytes, and a byte-identical release
# archive, which the package target makes from the launcher alone (no test built, no Wine
# started). With SOURCE_DATE_EPOCH set when configuring, the header and the archive's entries
# hold that time. And the manifest cannot keep a version of its own.
#   tests/release/reproducible.sh [work folder]   (default: build/reproducible, made anew)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-$root/build/reproducible}
rm -rf "$work"
status=0
check() { if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; status=1; fi; }

# The sources as they are, without any build or the repository's history.
copy_sources() {
  mkdir -p "$1"
  tar -C "$root" --exclude=./build --exclude=./out --exclude=./.git -cf - . | tar -C "$1" -xf -
}
build() {  # source folder, time zone, locale
  (cd "$1" && TZ=$2 LC_ALL=$3 cmake --preset mingw >"$1.configure.log" 2>&1 &&
    TZ=$2 LC_ALL=$3 cmake --build --preset mingw --target package >"$1.build.log" 2>&1) ||
    { cat "$1.configure.log" "$1.build.log" 2>/dev/null; exit 1; }
}
# The PE header's TimeDateStamp, as a number.
link_time() {
  local pe
  pe=$(od -An -tu4 -j 60 -N 4 "$1" | tr -d ' ')
  od -An -tu4 -j $((pe + 8)) -N 4 "$1" | tr -d ' '
}

a=$work/a/src
b=$work/second/checkout/of/orvex-launcher
copy_sources "$a"
copy_sources "$b"
build "$a" UTC C
sleep 1  # a link time, were there one, would differ
build "$b" Pacific/Kiritimati C.UTF-8
exe_a=$a/build/mingw/bin/launcher.exe exe_b=$b/build/mingw/bin/launcher.exe
ls -l "$exe_a" "$exe_b"
check "the two builds' launcher.exe are identical" cmp "$exe_a" "$exe_b"
check "no link time in the PE header" test "$(link_time "$exe_a")" = 0
zip=orvex-launcher-$(sed -n 's/^project(orvex_launcher VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")-win32.zip
check "the two builds' $zip are identical" cmp "$a/build/mingw/$zip" "$b/build/mingw/$zip"
check "the package target built no test program" test -z "$(find "$a/build/mingw" -name '*.exe' ! -name launcher.exe ! -path '*/CMakeFiles/*')"
check "the package target started no Wine" test ! -e "$a/build/mingw/wineprefix" -a ! -e "$a/build/mingw/.xvfb-display"
for folder in "$a" "$b"; do
  check "no build folder in the file ($folder)" bash -c "! grep -qaF -- '$folder' '$exe_b'"
done

epoch=1700000000
(cd "$a" && SOURCE_DATE_EPOCH=$epoch cmake --preset mingw >/dev/null && cmake --build --preset mingw --target package >/dev/null)
check "with SOURCE_DATE_EPOCH=$epoch when configuring, the PE header holds that time" test "$(link_time "$exe_a")" = $epoch
entry_times() { python3 -c 'import sys, zipfile; print(*sorted({i.date_time for i in zipfile.ZipFile(sys.argv[1]).infolist()}))' "$1"; }
check "and the archive's entries hold that time" test "$(entry_times "$a/build/mingw/$zip")" = "(2023, 11, 14, 22, 13, 20)"

# The version is set once: a manifest that holds another one stops configuring.
sed -i 's/\(<assemblyIdentity[^>]* version="\)[^"]*"/\19.9.9.9"/' "$b/app/launcher.manifest"
stale_manifest_refused() {
  local out
  ! out=$(cd "$b" && cmake --preset mingw 2>&1) && grep -q 'assemblyIdentity version is "9.9.9.9"' <<<"$out"
}
check "configuring refuses a manifest whose version is not the project's" stale_manifest_refused

rm -rf "$work"
[ "$status" = 0 ] && echo "Reproducible build: all checks passed." || echo "Reproducible build: some checks FAILED."
exit "$status"
