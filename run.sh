#!/usr/bin/env bash
# Installs what is missing, builds Kestrel (release preset, only the programs
# needed), makes a sample Android game database, converts it to the Windows
# form and back with kestrel-cli, and shows what each file holds.
#
#   ./run.sh        the command-line demonstration
#   ./run.sh gui      opens the converter's window (build/release/app/kestrel)
#   ./run.sh package  builds the Debian package build/release/kestrel_*.deb
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps
cmake --preset release >/dev/null

if [ "${1:-}" = "gui" ]; then
  cmake --build --preset release -j "$(nproc)" --target kestrel
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run.sh: no display (DISPLAY / WAYLAND_DISPLAY unset); the window needs one" >&2
  fi
  exec build/release/app/kestrel
fi

if [ "${1:-}" = "package" ]; then
  cmake --build --preset release -j "$(nproc)" --target kestrel kestrel-cli
  (cd build/release && cpack -G DEB)
  deb=$(ls -t build/release/kestrel_*.deb | head -n 1)
  echo "Package: $deb"
  dpkg-deb --field "$deb" Package Version Architecture Depends Recommends
  exit 0
fi

cmake --build --preset release -j "$(nproc)" --target kestrel-cli make_sample_android

cli=build/release/tools/kestrel-cli
work=build/release/sample
rm -rf "$work"
mkdir -p "$work"

# Row counts of the four tables of an Android database, straight from SQLite.
android_counts() {
  sqlite3 -separator ' ' "$1" \
    "SELECT printf('%-8s %8d', 'BParty', count(*)) FROM BParty;
     SELECT printf('%-8s %8d', 'P_name', count(*)) FROM P_name;
     SELECT printf('%-8s %8d', 'Event', count(*)) FROM Event;
     SELECT printf('%-8s %8d', 'Site', count(*)) FROM Site;"
}
# Everything an Android database holds, in a fixed order, as one checksum.
android_digest() {
  sqlite3 "$1" \
    "SELECT nomer, w_name, b_name, Event_name, Site_name, hex(Pos_mas), Kom_name, rasmer, data, result, rnd, info
       FROM BParty ORDER BY nomer;
     SELECT Code, Name FROM P_name ORDER BY Code;
     SELECT Code, Name FROM Event ORDER BY Code;
     SELECT Code, Name FROM Site ORDER BY Code;" | sha256sum | cut -c1-16
}

echo "== 1. A sample Android database"
build/release/tools/make_sample_android "$work/games.rbpn" --games 10000
android_counts "$work/games.rbpn"

echo
echo "== 2. Android -> Windows: kestrel-cli convert --yes games.rbpn"
"$cli" convert --yes "$work/games.rbpn"
"$cli" tables "$work/games.rbp"
echo
"$cli" check "$work/games.rbp"
echo
"$cli" schema "$work/games.rbp" p_name
echo
"$cli" schema "$work/games.rbp" p_name --sql
echo
echo "First players (kestrel-cli export games.rbp p_name --format csv --output players.csv):"
"$cli" export "$work/games.rbp" p_name --format csv --output "$work/players.csv"
head -n 6 "$work/players.csv"

echo
echo "== 3. Windows -> Android: kestrel-cli convert --yes back.rbp"
# A copy under another name, so that the way back does not replace the sample.
cp "$work/games.rbp" "$work/back.rbp"
"$cli" convert --yes "$work/back.rbp"
android_counts "$work/back.rbpn"

echo
original=$(android_digest "$work/games.rbpn")
returned=$(android_digest "$work/back.rbpn")
echo "Content of the sample:      $original"
echo "Content after the way back: $returned"
if [ "$original" = "$returned" ]; then
  echo "The round trip kept every game, player, tournament and place."
else
  echo "The round trip changed the data." >&2
  exit 1
fi
