#!/usr/bin/env bash
# Builds the Debian package from an already built tree with scripts/package.sh and checks it
# as a user and Debian would meet it: its files, its dependencies, lintian, the manual page,
# the completion, the desktop entry and the AppStream metadata, and the programs as unpacked.
# Usage: check_package.sh SOURCE_DIR BUILD_DIR VERSION
# Exits 77 (skipped) when a tool it needs is not installed (scripts/install-deps.sh package).
set -uo pipefail
source_dir=$1
build_dir=$2
version=$3

missing=()
for tool in cpack dpkg-deb dpkg-shlibdeps lintian man appstreamcli desktop-file-validate; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
completion_lib=/usr/share/bash-completion/bash_completion
[ -f "$completion_lib" ] || missing+=(bash-completion)
if [ ${#missing[@]} -gt 0 ]; then
  echo "skipped: not installed: ${missing[*]} (scripts/install-deps.sh package)"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

QVEXT_SKIP_INSTALL_DEPS=1 "$source_dir/scripts/package.sh" "$build_dir" "$work/out" >"$work/package.log" 2>&1 || {
  cat "$work/package.log" >&2
  echo "FAIL: scripts/package.sh" >&2
  exit 1
}
deb=$work/out/quillfen-vext_${version}_amd64.deb
[ -f "$deb" ] || { ls -l "$work/out" >&2; echo "FAIL: no $(basename "$deb")" >&2; exit 1; }

# Every file the package holds, and nothing else (no cache made at staging time, say).
expected=(
  ./usr/bin/quillfen-vext
  ./usr/libexec/quillfen-vext/quillfen-vext-window
  ./usr/share/applications/quillfen-vext.desktop
  ./usr/share/bash-completion/completions/quillfen-vext
  ./usr/share/doc/quillfen-vext/changelog.gz
  ./usr/share/doc/quillfen-vext/copyright
  ./usr/share/icons/hicolor/256x256/apps/quillfen-vext.png
  ./usr/share/icons/hicolor/32x32/apps/quillfen-vext.png
  ./usr/share/icons/hicolor/scalable/apps/quillfen-vext.svg
  ./usr/share/man/man1/quillfen-vext.1.gz
  ./usr/share/metainfo/example.quillfen.vext.metainfo.xml
  ./usr/share/mime/packages/quillfen-vext.xml
)
dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sort >"$work/files"
if ! diff -u <(printf '%s\n' "${expected[@]}" | sort) "$work/files"; then
  fail "the package's files differ from the expected ones (- expected, + in the package)"
fi

# The libraries come from dpkg-shlibdeps with their versions; the window system plugins
# from the list of dependencies given by hand.
depends=$(dpkg-deb -f "$deb" Depends)
for wanted in 'libqt6widgets6 (>=' 'libqt6gui6 (>=' 'libqt6core6 (>=' 'libstdc++6 (>=' \
  'libc6 (>=' 'qt6-qpa-plugins'; do
  [[ $depends == *"$wanted"* ]] || fail "Depends lacks $wanted: $depends"
done
for field in Package:quillfen-vext Version:"$version" Architecture:amd64 Section:utils; do
  got=$(dpkg-deb -f "$deb" "${field%%:*}")
  [ "$got" = "${field#*:}" ] || fail "${field%%:*} is '$got', not '${field#*:}'"
done

# Lintian's errors fail the package; so do its warnings, none of which is kept (README).
if ! lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1; then
  cat "$work/lintian" >&2
  fail "lintian"
fi

root=$work/root
dpkg-deb -x "$deb" "$root"

# The manual page renders without a warning, documents every option the usage names, and
# names the package's version, as the changelog and the metadata do.
page=$root/usr/share/man/man1/quillfen-vext.1.gz
MANWIDTH=80 man --warnings -E UTF-8 -l "$page" >"$work/man.txt" 2>"$work/man.err"
[ -s "$work/man.err" ] && { cat "$work/man.err" >&2; fail "man --warnings complains"; }
[ -s "$work/man.txt" ] || fail "the manual page renders empty"
options=$("$root/usr/bin/quillfen-vext" --help | grep -oE -- '(^|[ |(\[])--?[a-z][a-z-]*' |
  grep -oE -- '--?[a-z][a-z-]*' | sort -u)
[ -n "$options" ] || fail "no option found in the usage"
for option in $options; do
  # The OPTIONS section lists each option at the start of a line of its own.
  grep -qE -- "^ {7}(-h, )?$option( |,|$)" "$work/man.txt" || fail "the manual page lacks $option"
done
for section in SYNOPSIS OPTIONS 'EXIT STATUS' 'LIST FILES' 'LINE BREAKS' UNDO EXAMPLES; do
  grep -qx "$section" "$work/man.txt" || fail "the manual page has no $section section"
done
zcat "$page" | grep -q "^\.TH .*\"Quillfen VEXT $version\"" ||
  fail "the manual page does not name version $version"
zcat "$root/usr/share/doc/quillfen-vext/changelog.gz" | head -1 |
  grep -qF "quillfen-vext ($version)" || fail "the changelog's last entry is not $version"
grep -qF "<release version=\"$version\"" "$root/usr/share/metainfo/"*.metainfo.xml ||
  fail "the metadata names no release $version"

# The desktop entry and the metadata, checked together with the files they name.
desktop-file-validate "$root/usr/share/applications/quillfen-vext.desktop" ||
  fail "desktop-file-validate"
appstreamcli validate-tree --no-net "$root" >"$work/appstream" 2>&1 || {
  cat "$work/appstream" >&2
  fail "appstreamcli validate-tree"
}
metainfo=$(echo "$root"/usr/share/metainfo/*.metainfo.xml)
id=$(sed -n 's|.*<id>\(.*\)</id>.*|\1|p' "$metainfo")
[ "$(basename "$metainfo")" = "$id.metainfo.xml" ] || fail "the metadata's id $id is not its name's"
for shot in $(grep -oE '<image>[^<]*</image>' "$metainfo" | sed -E 's|.*/([^/<]*)</image>|\1|'); do
  [ -f "$source_dir/docs/$shot" ] || fail "screenshot $shot is not in docs/"
done
for type in $(sed -n 's/^MimeType=//p' "$root/usr/share/applications/quillfen-vext.desktop" | tr ';' ' '); do
  grep -q "type=\"$type\"" "$root/usr/share/mime/packages/quillfen-vext.xml" ||
    fail "the desktop entry's type $type is not defined by the package"
done

# The programs as unpacked: the batch mode, and the window program found from the program's
# own place and still running when stopped (offscreen, in a home of its own).
export HOME=$work/home XDG_STATE_HOME=$work/home/state XDG_CONFIG_HOME=$work/home/config \
  XDG_RUNTIME_DIR=$work/home/runtime QT_QPA_PLATFORM=offscreen
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
"$root/usr/bin/quillfen-vext" --help >/dev/null || fail "quillfen-vext --help"
timeout 4 "$root/usr/bin/quillfen-vext" >"$work/window.log" 2>&1
status=$?
[ $status -eq 124 ] || { cat "$work/window.log" >&2; fail "the window ended at once ($status)"; }

# The completion, loaded as bash-completion loads it, and what Tab offers.
completion=$root/usr/share/bash-completion/completions/quillfen-vext
bash -n "$completion" || fail "bash -n on the completion"
mkdir -p "$work/tab/lists/folder" "$work/tab/texts"
touch "$work/tab/lists/site.lst" "$work/tab/lists/notes.txt" "$work/tab/texts/notes.txt"
# Each case: the folder, the words before the cursor and the word at it, and what Tab offers
# (sorted).
cases=(
  "lists|--li|--list"
  "lists|--list |folder site.lst"
  "texts|--list |notes.txt"
  "lists|--find-file |folder notes.txt site.lst"
  "lists||folder site.lst"
  "lists|--find x --replace-file f --|--ignore-case --legacy-encoding --list --no-undo --preview --regex --word"
  "lists|--legacy-encoding WINDOWS-125|WINDOWS-1250 WINDOWS-1251 WINDOWS-1252 WINDOWS-1253 WINDOWS-1254 WINDOWS-1255 WINDOWS-1256 WINDOWS-1257 WINDOWS-1258"
  "lists|--legacy-encoding latin1 --re|--regex --replace --replace-file"
  "lists|--find-file f --re|--regex --replace --replace-file"
  "lists|--undo-last --|"
  "lists|--find --|"
)
for case in "${cases[@]}"; do
  IFS='|' read -r folder line want <<<"$case"
  got=$(cd "$work/tab/$folder" && bash -c '
    source "$1"
    source "$2"
    read -ra COMP_WORDS <<<"quillfen-vext $3"
    [[ $3 == *" " || -z $3 ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="quillfen-vext $3"
    COMP_POINT=${#COMP_LINE}
    _quillfen_vext
    printf "%s\n" "${COMPREPLY[@]}" | sort | xargs' _ "$completion_lib" "$completion" "$line")
  [ "$got" = "$want" ] || fail "Tab after 'quillfen-vext $line' in $folder/ offers '$got', not '$want'"
done
# Every option the usage names is offered on an empty command line.
offered=$(cd "$work/tab/lists" && bash -c '
  source "$1"
  source "$2"
  COMP_WORDS=(quillfen-vext -) COMP_CWORD=1 COMP_LINE="quillfen-vext -" COMP_POINT=15
  _quillfen_vext
  printf "%s\n" "${COMPREPLY[@]}"' _ "$completion_lib" "$completion")
for option in $options; do
  grep -qx -- "$option" <<<"$offered" || fail "the completion does not offer $option"
done

[ $failures -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "package $(basename "$deb") checked"
