#!/usr/bin/env bash
# Fetches and unpacks the Debian source package $1 into $2/source, as
# `apt-get source` does, from the source archives of the machine's own
# package sources: each `deb` entry of /etc/apt/sources.list and
# /etc/apt/sources.list.d becomes a `deb-src` entry of a private apt
# configuration under $2, so the machine's own apt state stays as it is.
# Needs dpkg-dev (dpkg-source). Does nothing when $2/source is complete.
set -euo pipefail
package=$1
dest=$(mkdir -p "$2" && cd "$2" && pwd)
[ -f "$dest/source/.complete" ] && exit 0

apt="$dest/apt"
rm -rf "$apt" "$dest/unpack"
mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial" "$dest/unpack"
for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$list" ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$list"
done >"$apt/sources.list.d/derived.list"
for sources in /etc/apt/sources.list.d/*.sources; do
  [ -f "$sources" ] && sed 's/^Types:.*/Types: deb-src/' "$sources" >"$apt/sources.list.d/${sources##*/}"
done
options=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt/sources.list.d"
         -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -o Debug::NoLocking=1)

# A source without source archives fails its part of the update, which
# matters only if the package is not found elsewhere.
if ! apt-get "${options[@]}" update >"$apt/update.log" 2>&1; then
  echo "debian-source.sh: apt-get update of the source lists reported:" >&2
  grep -E '^(E|W):' "$apt/update.log" >&2 || true
fi
# The newest version first; a mirror may list a version whose files it does
# not have yet, and then the next one down is taken.
fetched=false
for version in "" $(apt-cache "${options[@]}" showsrc "$package" 2>/dev/null |
                    sed -n 's/^Version: //p' | sort -u -r -V); do
  rm -rf "$dest/unpack" && mkdir -p "$dest/unpack"
  if (cd "$dest/unpack" &&
      apt-get "${options[@]}" source "$package${version:+=$version}" >>"$apt/source.log" 2>&1); then
    fetched=true
    break
  fi
done
if ! $fetched; then
  echo "debian-source.sh: cannot fetch the Debian source of $package:" >&2
  cat "$apt/source.log" >&2
  exit 1
fi
unpacked=$(find "$dest/unpack" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n 1)
[ -n "$unpacked" ] || { echo "debian-source.sh: $package was not unpacked" >&2; exit 1; }
rm -rf "$dest/source"
mv "$unpacked" "$dest/source"
touch "$dest/source/.complete"
