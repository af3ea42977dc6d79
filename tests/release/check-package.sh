#!/usr/bin/env bash
# The release archive holds exactly the built launcher.exe, byte for byte, and README.txt,
# under the versioned name, and the SHA-256 file beside it checks out. The same files give the
# same archive: its entries in name order, with one fixed time and no extra fields.
#   check-package.sh <cpack> <build folder> <version> <built launcher.exe>
# CPack writes into a scratch folder here, so that the test leaves the build's own archive alone.
set -euo pipefail
cpack=$1 build=$2 version=$3 exe=$4
out=$(mktemp -d "${TMPDIR:-/tmp}/orvex-package-XXXXXX")
trap 'rm -rf "$out"' EXIT
status=0
check() { if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; status=1; fi; }

touch -d '2001-02-03 04:05:06' "$build/packaging/README.txt"
"$cpack" --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; exit 1; }
name=orvex-launcher-$version-win32.zip
zip=$out/$name
[ -f "$zip" ] || { echo "FAILED: no $name; CPack wrote:"; ls "$out"; exit 1; }

entries=$(cd "$out" && cmake -E tar tf "$name" | sort | tr '\n' ' ')
check "the archive holds launcher.exe and README.txt, nothing else (it holds: $entries)" \
  test "$entries" = "README.txt launcher.exe "
mkdir "$out/x"
(cd "$out/x" && cmake -E tar xf "$zip")
check "its launcher.exe is the built one, byte for byte" cmp "$exe" "$out/x/launcher.exe"
check "its README.txt names the version" grep -q "^ORVEX launcher $version" "$out/x/README.txt"
check "its README.txt names the run log" grep -q "ORVEX-launcher.log" "$out/x/README.txt"
check "its README.txt says how to sign with signtool and with osslsigncode" \
  sh -c "grep -q '^  signtool sign ' '$out/x/README.txt' && grep -q '^  osslsigncode sign ' '$out/x/README.txt'"
check "$name.sha256 lies beside it and names it" grep -Eq "^[0-9a-f]{64}  $name\$" "$zip.sha256"
check "$name.sha256 is the archive's digest" sh -c "cd '$out' && sha256sum --quiet -c '$name.sha256'"
# Another run after README.txt got another time must give the same bytes.
touch -d '2002-03-04 05:06:07' "$build/packaging/README.txt"
"$cpack" --config "$build/CPackConfig.cmake" -B "$out/again" >"$out/cpack-again.log" 2>&1 || { cat "$out/cpack-again.log"; exit 1; }
check "a second archive of the same files, one of them touched, is the same bytes" cmp "$zip" "$out/again/$name"
check "the .sha256 of both is the same" cmp "$zip.sha256" "$out/again/$name.sha256"
check "its entries are in name order, with one time and no extra field" python3 - "$zip" <<'PY'
import sys, zipfile
infos = zipfile.ZipFile(sys.argv[1]).infolist()
names = [i.filename for i in infos]
ok = names == sorted(names) and len({i.date_time for i in infos}) == 1 and all(not i.extra for i in infos)
sys.exit(0 if ok else 1)
PY
exit $status
