#!/usr/bin/env bash
# The Windows tests under Wine, as `make test-windows` runs them once the builds, the Wine prefix
# and the host run that keeps the delta fixtures are done:
#
#   run-wine-tests.sh BUILD_DIR WINDOWS_DIR DELTA_FIXTURES SCREENS_DIR JOBS
#
# run from the top of the checkout with the build's Wine settings (WINEPREFIX, WINEDEBUG,
# WINEDLLOVERRIDES, LANG) in the environment.
#
# One Wine session for the whole run: a program then starts in about a second instead of
# bringing up Wine's services each time. wineboot starts those services first, with no output
# of theirs tied to a test's (they would hold it open). The session ends however the tests end.
# The dialog tests show the window on an X server of the run's own, on the first free display
# (the server picks it and tells it on file descriptor 3), which goes down with the session; they
# leave their screenshots in SCREENS_DIR. The Wine here does not find its own fonts (the dialog
# font Tahoma, Marlett for the title bar's buttons) unless they lie in the prefix. With a display,
# Wine answers a crash with a dialog that waits for a click: a crashing test program would hang
# the run, so the crash is only reported.
set -euo pipefail

if [ $# -ne 5 ] || [ -z "${WINEPREFIX:-}" ]; then
    echo "usage: WINEPREFIX=... $0 BUILD_DIR WINDOWS_DIR DELTA_FIXTURES SCREENS_DIR JOBS" >&2
    exit 2
fi
build_dir=$1
windows_dir=$2
delta_fixtures=$3
screens_dir=$4
jobs=$5
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

rm -rf "$screens_dir" "$windows_dir/xvfb.display"
mkdir -p "$screens_dir"
ln -sf /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
# The Windows suites read the fixtures through Wine's drive Z:.
export ORVANTA_DELTA_FIXTURES="Z:$delta_fixtures"

Xvfb -displayfd 3 -screen 0 1024x768x24 3> "$windows_dir/xvfb.display" 2> "$windows_dir/xvfb.log" &
xvfb=$!
end_session() {
    "$wineserver" -k || true
    kill "$xvfb" 2> /dev/null || true  # gone already when an interrupt reached it too
}
trap end_session EXIT
# An interrupted run ends through the EXIT trap too.
trap 'exit 130' INT
trap 'exit 143' TERM

for _ in $(seq 100); do
    if [ -s "$windows_dir/xvfb.display" ]; then break; fi
    sleep 0.1
done
if [ ! -s "$windows_dir/xvfb.display" ]; then
    echo "Xvfb did not start: $windows_dir/xvfb.log" >&2
    exit 1
fi
display=$(cat "$windows_dir/xvfb.display")
export DISPLAY=":$display"
"$wineserver" -p
"$wine" wineboot > /dev/null 2>&1 < /dev/null
"$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f > /dev/null

(cd "$windows_dir" && ctest --output-on-failure -j "$jobs")
# The programs below run on the host: they take the fixtures' host path (given the Z: form, a host
# program wrote its fixtures into a folder named "Z:" in the checkout).
ORVANTA_WINDOWS_BIN="$PWD/$windows_dir/bin" ORVANTA_DELTA_FIXTURES="$delta_fixtures" \
    "$build_dir/bin/wine_patcher_tests"
ORVANTA_WINDOWS_BIN="$PWD/$windows_dir/bin" ORVANTA_SCREENS="$screens_dir" \
    ORVANTA_DELTA_FIXTURES="$delta_fixtures" "$build_dir/bin/wine_dialog_tests"
