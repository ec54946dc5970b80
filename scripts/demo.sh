#!/usr/bin/env bash
# Builds everything and runs the patch installer on its demo: a demo
# installation of the game at version 1.00 (patch/demo/installation), a
# registry store whose uninstall entry points at it, and a patcher carrying
# the demo payload (patch/demo/payload). Shows what the patch changed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh

demo=build/demo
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
build/bin/quillon-mkpatch patch/demo/payload "$demo/zalven-patch"

export QUILLON_DRIVE_C="$PWD/$demo/drive_c" QUILLON_REGISTRY_DIR="$PWD/$demo/registry"
echo
echo "== running: zalven-patch --console --yes (C: is $QUILLON_DRIVE_C)"
status=0
"$demo/zalven-patch" --console --yes || status=$?
echo "== exit status: $status"
echo
echo "== what changed in C:\\Games\\Zalven"
diff -r "$demo/before" "$demo/drive_c/Games/Zalven" || true
echo
echo "== uninst.log now"
cat "$demo/drive_c/Games/Zalven/uninst.log"
echo "== DisplayVersion now"
grep DisplayVersion "$demo/registry/HKEY_LOCAL_MACHINE.reg"
exit "$status"
