#!/usr/bin/env bash
# What a newcomer does with the README: make two trees of their own as it says, then run the
# commands of "Making and applying a patch for your own trees" as they stand there, with the
# placeholders filled in. Also holds the README to what it says about echo and renamed patchers.
#
#   readme_own_trees.sh BIN_DIR README
set -euo pipefail
bin_dir=$(cd "$1" && pwd)
readme=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "readme_own_trees: $*" >&2; exit 1; }

# The first sh block of the section, as written.
commands=$(awk '/^## Making and applying a patch for your own trees/ { in_section = 1; next }
                in_section && /^## / { exit }
                in_section && /^```sh$/ { in_block = 1; next }
                in_block && /^```$/ { exit }
                in_block { print }' "$readme")
[ -n "$commands" ] || fail "no sh block in the own-trees section of $readme"

# Two ordinary trees, the versions written as the README says.
mkdir -p old/config old/maps old/gone new/config new/maps new/added
printf 'game 1.0.1' > old/Orvanta.exe
printf 'game 1.0.2' > new/Orvanta.exe
printf '1.0.1' > old/config/current_version.ini
printf '1.0.2' > new/config/current_version.ini
seq 1 5000 > old/maps/town.txt
{ seq 1 2500; echo changed; seq 2501 5000; } > new/maps/town.txt
printf 'old only' > old/gone/file.txt
printf 'new only' > new/added/file.txt
printf 'kept' | tee old/readme.txt > new/readme.txt
cp -a old client

commands=${commands//build\/bin\//$bin_dir/}
commands=${commands//OLD_TREE/old}
commands=${commands//NEW_TREE/new}
commands=${commands//OUT_DIR/out}
commands=${commands//INSTALLED_CLIENT/client}
bash -euo pipefail -c "$commands" > run.log 2>&1 || { cat run.log >&2; fail "the README's commands failed"; }

# The client is the new tree now, but for the folder that only the old tree had, left empty, and
# the update's log beside the client's executable.
[ -f client/Orvanta.patch.log ] || fail "the update left no log in the client"
diff -r -x gone -x Orvanta.patch.log client new > diff.log || { cat diff.log >&2; fail "the patched client differs from the new tree"; }
[ -d client/gone ] && [ -z "$(ls -A client/gone)" ] || fail "expected client/gone left behind, empty"
grep -q 'left-over empty folders' run.log || fail "--verify did not name the left-over folder"
grep -q '"name": "maps\\\\town.txt"' out/summary.json || fail "the summary lacks maps\\town.txt"

# A version file written with echo is refused before anything is built, with the way to mend it.
echo 1.0.3 > new/config/current_version.ini
if "$bin_dir/mkpatch" --old new --new old -o echo-out > echo.log 2>&1; then fail "mkpatch took a version with a line break"; fi
grep -q "printf '1.0.1'" echo.log || { cat echo.log >&2; fail "no printf hint for an echo-written version"; }
[ ! -e echo-out ] || fail "mkpatch wrote something for a refused tree"

# A renamed patcher refuses the client.
cp -a old client2
cp out/Orvanta_1.0.1_1.0.2.run out/patcher.run
status=0
out/patcher.run --dir=client2 --install < /dev/null > renamed.log 2>&1 || status=$?
[ "$status" -eq 2 ] || { cat renamed.log >&2; fail "a renamed patcher ended with $status, not 2"; }
echo "readme_own_trees: the README's commands work as written"
