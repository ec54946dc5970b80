#!/usr/bin/env bash
# Builds the patcher (the optimised release build, only the two programs it
# runs) and runs it on its built-in demo: a demo installation of the game at
# version 1.00 (patch/demo/installation), a registry store whose uninstall
# entry points at it, and a patcher carrying the demo payload
# (patch/demo/payload). Shows what the patch changed.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
scripts/build.sh --release quillon-patch quillon-mkpatch
bin=build-release/bin

demo=build-release/demo
rm -rf "$demo"
mkdir -p "$demo/drive_c/Games" "$demo/registry"
cp -r patch/demo/installation "$demo/drive_c/Games/Zalven"
cp -r "$demo/drive_c/Games/Zalven" "$demo/before"
cat > "$demo/registry/HKEY_LOCAL_MACHINE.reg" <<'REG'
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\ザルヴェン]
"DisplayName"="ザルヴェン"
"InstallLocation"="C:\\Games\\Zalven"
"DisplayVersion"="1.00"
REG
"$bin/quillon-mkpatch" patch/demo/payload "$demo/zalven-patch"

export QUILLON_DRIVE_C="$PWD/$demo/drive_c" QUILLON_REGISTRY_DIR="$PWD/$demo/registry"
echo
echo "== running: zalven-patch --console --yes (C: is $QUILLON_DRIVE_C)"
status=0
"$demo/zalven-patch" --console --yes || status=$?
echo "== exit status: $status"
echo
game="$demo/drive_c/Games/Zalven"
echo "== what changed in C:\\Games\\Zalven"
diff -rq "$demo/before" "$game" | sed -e "s|$demo/before|before|g" -e "s|$game|now|g" || true
echo
echo "== the folder logs (uninst.log)"
(cd "$game" && find . -name uninst.log | sort) | while read -r log; do
  if cmp -s "$demo/before/$log" "$game/$log"; then
    echo "-- ${log#./}: unchanged (the payload adds no new file there)"
  else
    echo "-- ${log#./}: changed"
    diff -u "$demo/before/$log" "$game/$log" | tail -n +3 || true
  fi
done
echo "-- Only a folder with its own uninst.log records the files the patch adds there;"
echo "   new files in a folder without one are recorded nowhere:"
(cd "$game" && find . -type f | sort) | while read -r file; do
  dir=$(dirname "$file")
  if [ ! -e "$demo/before/$file" ] && [ ! -e "$game/$dir/uninst.log" ]; then
    echo "   ${file#./} (no uninst.log in ${dir#./})"
  fi
done
echo
echo "== DisplayVersion now"
grep DisplayVersion "$demo/registry/HKEY_LOCAL_MACHINE.reg"
echo
echo "== done in $(( $(date +%s) - start )) s"
exit "$status"
