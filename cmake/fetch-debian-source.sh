#!/usr/bin/env bash
# Fetches and unpacks a Debian source package with apt, into DEST_DIR/source.
#
#   fetch-debian-source.sh PACKAGE VERSION DEST_DIR
#
# An empty VERSION takes the newest version the sources offer.
# The machine's apt lists binary packages only, so apt gets a private configuration under
# DEST_DIR: the machine's own sources with their type changed to deb-src, and lists of its own.
# Nothing of the machine's apt state is changed.
#
# Run as root, apt downloads as its own user _apt, which must reach the folders it writes: a
# build folder below a private home is out of its reach (apt then warns and downloads as root).
# So the lists and the download live in a scratch folder below the temporary directory, given to
# _apt, and only the unpacked source lands in DEST_DIR.
set -euo pipefail
package=$1
version=$2
dest=$3

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
apt_dir="$scratch/apt"
rm -rf "$dest/source"
mkdir -p "$dest" "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" \
         "$scratch/download"

# Enabled one-line sources become deb-src lines; deb822 files get Types: deb-src.
if [ -f /etc/apt/sources.list ]; then
  sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list > "$apt_dir/sources.list"
else
  : > "$apt_dir/sources.list"
fi
for f in /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" > "$apt_dir/sources.list.d/$(basename "$f")"
done
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  sed 's/^Types:.*/Types: deb-src/' "$f" > "$apt_dir/sources.list.d/$(basename "$f")"
done

apt_options=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "Debug::NoLocking=true"
)
if [ "$(id -u)" -eq 0 ] && id _apt > /dev/null 2>&1; then
  chown -R _apt "$scratch"
fi
apt-get "${apt_options[@]}" -qq update
(cd "$scratch/download" && apt-get "${apt_options[@]}" -qq source --download-only "$package${version:+=$version}")
dpkg-source --no-check -x "$scratch/download/"*.dsc "$dest/source" > /dev/null
