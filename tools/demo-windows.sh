#!/usr/bin/env bash
# The Windows half of `make demo`: the product itself, made from the same trees as the POSIX
# run, run unattended under Wine on a copy of 1.0.1, and its window photographed at the
# introduction as a player first sees it.
#
#   demo-windows.sh MKPATCH WINDOWS_BIN DEMO_DIR
#
# DEMO_DIR (absolute) holds the sample client's 1.0.1 and 1.0.2. WINEPREFIX and the rest of
# Wine's environment come from the caller.
set -euo pipefail
mkpatch=$1
windows_bin=$2
demo=$3
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
patcher="$demo/out/Orvanta_1.0.1_1.0.2.exe"
client="$demo/client-windows"

"$mkpatch" --old "$demo/1.0.1" --new "$demo/1.0.2" --stub "$windows_bin/patcher.exe" -o "$demo/out"
rm -rf "$client" && cp -a "$demo/1.0.1" "$client"
# Wine's drive Z: is the host's root.
status=0
"$wine" "Z:$patcher" --dir="Z:$client" --install < /dev/null || status=$?
echo "demo: $patcher ended with status $status under Wine"
[ "$status" -eq 0 ]
diff -r -x Orvanta.patch.log "$client" "$demo/1.0.2"
echo "demo: $client now equals $demo/1.0.2 (the lines above are its update log, on standard output)"

# The window on an X server of its own (on the first free display, which it tells on file
# descriptor 3), inside Wine's virtual desktop, which draws the title bar. The whole Wine
# session and the server end with this script.
rm -f "$demo/xvfb.display"
Xvfb -displayfd 3 -screen 0 1024x768x24 3> "$demo/xvfb.display" 2> "$demo/xvfb.log" &
xvfb=$!
trap '"$wineserver" -k 2> /dev/null; kill $xvfb' EXIT
for _ in $(seq 100); do [ -s "$demo/xvfb.display" ] && break; sleep 0.1; done
[ -s "$demo/xvfb.display" ] || { echo "demo: Xvfb did not start: $demo/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(cat "$demo/xvfb.display")" LANG=zh_CN.UTF-8
# This Wine does not find its own fonts (the dialog font, the title bar's buttons) outside the prefix.
ln -sf /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
"$wine" explorer /desktop=orvanta,800x500 "Z:$patcher" --dir="Z:$client" > /dev/null 2>&1 < /dev/null &
rect=$("$wine" "$windows_bin/dialog_driver.exe" --desktop orvanta wait-shown 1005 1 60000 rect |
       awk -F '\t' '$1 == "rect" { print $2 }')
read -r x y width height <<< "$rect"
sleep 0.5  # what the window paints reaches the X server a moment after it is shown
import -window root -crop "${width}x${height}+${x}+${y}" +repage "$demo/windows-patcher.png"
echo "demo: the Windows patcher's window at its introduction: $demo/windows-patcher.png"
