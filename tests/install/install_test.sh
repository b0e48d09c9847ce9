#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the installed tree as
# a desktop would use it: the desktop entry validates, the MIME types parse
# and map .rbp and .rbpn (and an .rbpn by its SQLite header) to the types the
# entry opens, the icon and the completion are in place, kestrel-cli runs.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

fail() { echo "install_test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/kestrel-cli share/bash-completion/completions/kestrel-cli share/doc/kestrel/README.md; do
  [ -f "$prefix/$f" ] || fail "$f not installed"
done
help=$("$prefix/bin/kestrel-cli" --help) || fail "the installed kestrel-cli does not run"
grep -q convert <<<"$help" || fail "the installed kestrel-cli does not list its subcommands"
bash -n "$prefix/share/bash-completion/completions/kestrel-cli" || fail "the completion file does not parse"

# The completion at work, with bash-completion's two helpers stood in for:
# subcommands, options, and a file's table names (read through --json).
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
complete_words() {
  PATH="$prefix/bin:$PATH" bash -c '
    _init_completion() { cur=${COMP_WORDS[COMP_CWORD]}; prev=${COMP_WORDS[COMP_CWORD-1]}; words=("${COMP_WORDS[@]}"); cword=$COMP_CWORD; }
    _filedir() { COMPREPLY=(FILES); }
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _kestrel_cli
    printf "%s\n" "${COMPREPLY[@]}"' _ "$prefix/share/bash-completion/completions/kestrel-cli" "$@"
}

# --json of info: one document on standard output; a failure leaves standard
# output empty and says why on standard error, with exit status 1.
cli=$prefix/bin/kestrel-cli
info=$("$cli" info --json "$source_dir/app/resources/BASE_W.rbp")
[ "${info:0:1}" = "{" ] && [ "${info: -1}" = "}" ] || fail "info --json is not one JSON object"
grep -q '^  "tables": \[$' <<<"$info" && grep -q '"name": "BParty",' <<<"$info" || fail "info --json lacks the tables"
set +e
out=$("$cli" info --json "$prefix/missing.rbp" 2>/dev/null); status=$?
set -e
[ "$status" -ne 0 ] && [ -z "$out" ] || fail "a failed info --json wrote to standard output"

[ "$(complete_words kestrel-cli ch | tr '\n' ' ')" = "check " ] || fail "subcommands not completed"
[ "$(complete_words kestrel-cli convert --j | tr '\n' ' ')" = "--json " ] || fail "options not completed"
[ "$(complete_words kestrel-cli export --format "" | tr '\n' ' ')" = "csv json sqlite " ] || fail "formats not completed"
[ "$(complete_words kestrel-cli schema "$source_dir/app/resources/BASE_W.rbp" p_ | tr '\n' ' ')" = "p_name " ] ||
  fail "table names not completed"

# The window and its desktop files come with the GUI build only.
if [ ! -f "$prefix/bin/kestrel" ]; then
  echo "install_test: no window in this build; desktop files not checked"
  exit 0
fi
entry=$prefix/share/applications/kestrel.desktop
[ -f "$entry" ] || fail "desktop entry not installed"
[ -f "$prefix/share/icons/hicolor/scalable/apps/kestrel.svg" ] || fail "icon not installed"
desktop-file-validate "$entry" || fail "desktop-file-validate refused the entry"
grep -q '^Name\[ru\]=' "$entry" && grep -q '^Comment\[ru\]=' "$entry" || fail "no Russian name or comment"
grep -q '^Exec=kestrel %f$' "$entry" || fail "the entry does not pass the file to kestrel"

# update-mime-database fails on a MIME file it cannot parse.
XDG_DATA_DIRS="$prefix/share" update-mime-database "$prefix/share/mime" || fail "update-mime-database refused the MIME file"
globs=$prefix/share/mime/globs2
grep -q ':application/x-orvan7-windows-games:\*\.rbp$' "$globs" || fail ".rbp glob missing"
grep -q ':application/x-orvan7-android-games:\*\.rbpn$' "$globs" || fail ".rbpn glob missing"
grep -q 'application/x-orvan7-android-games' "$prefix/share/mime/magic" || fail ".rbpn magic missing"
for type in application/x-orvan7-windows-games application/x-orvan7-android-games; do
  grep -q "^MimeType=.*$type;" "$entry" || fail "the entry does not open $type"
  [ -f "$prefix/share/mime/${type}.xml" ] || fail "$type not in the MIME database"
done
# The magic is the SQLite header with its closing NUL, as the MIME compiler
# stores it: the sixteen bytes "SQLite format 3\0".
grep -qa $'SQLite format 3' "$prefix/share/mime/magic" || fail "SQLite header not in the magic"

# What a file manager would see, where GLib's gio is at hand: each name gets
# its type, and an SQLite file without the name stays a plain SQLite file.
if command -v gio >/dev/null; then
  source_dir=$(cd "$(dirname "$0")/../.." && pwd)
  files=$prefix/files
  mkdir -p "$files"
  cp "$source_dir/app/resources/BASE_A.rbpn" "$files/games.rbpn"
  cp "$source_dir/app/resources/BASE_A.rbpn" "$files/plain"
  cp "$source_dir/app/resources/BASE_W.rbp" "$files/games.rbp"
  type_of() {
    XDG_DATA_DIRS="$prefix/share:/usr/share" gio info -a standard::content-type "$1" |
      sed -n 's/.*standard::content-type: //p'
  }
  [ "$(type_of "$files/games.rbpn")" = application/x-orvan7-android-games ] || fail ".rbpn not recognised"
  [ "$(type_of "$files/games.rbp")" = application/x-orvan7-windows-games ] || fail ".rbp not recognised"
  [ "$(type_of "$files/plain")" = application/vnd.sqlite3 ] || fail "every SQLite file taken for a game database"
fi
echo "install_test: installed tree is sound"
