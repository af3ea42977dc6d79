#!/usr/bin/env bash
# launcher.exe is a 32-bit GUI program that imports nothing but Windows system DLLs, and
# carries none of libstdc++'s exception machinery (its terminate handler's text shows it).
set -euo pipefail
exe=$1
dump=$(i686-w64-mingw32-objdump -p "$exe")
grep -q "^Magic.*010b" <<<"$dump" || { echo "not PE32"; exit 1; }
grep -Eq "^Subsystem\s+0+2\s" <<<"$dump" || { echo "not the GUI subsystem"; exit 1; }
allowed='^(kernel32|user32|advapi32|shell32|msvcrt|gdi32|comctl32|ole32|shlwapi)\.dll$'
status=0
while read -r dll; do
  if ! grep -Eiq "$allowed" <<<"$dll"; then echo "imports $dll"; status=1; fi
done < <(sed -n 's/^\s*DLL Name: //p' <<<"$dump")
if grep -aq "terminate called after throwing" "$exe"; then echo "holds libstdc++'s exception handling"; status=1; fi
exit $status
