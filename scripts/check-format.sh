#!/usr/bin/env bash
# Fails, naming the files, when a tracked C++ source differs from what clang-format makes of
# it with the committed .clang-format; with --fix, formats them in place instead
# (scripts/format.sh). Usage: scripts/check-format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."
fix=false
case "${1:-}" in
  "") ;;
  --fix) fix=true ;;
  *) echo "usage: $0 [--fix]" >&2; exit 2 ;;
esac
format=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$format" ]; then
  echo "clang-format is not installed (scripts/install-deps.sh test installs it)" >&2
  exit 2
fi

# The files git tracks; outside a git checkout, the sources of every project folder.
sources() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z -- '*.cpp' '*.h'
  else
    find app bench engine filelist tests texts windows -type f \( -name '*.cpp' -o -name '*.h' \) -print0
  fi
}

unformatted=()
while IFS= read -r -d '' file; do
  "$format" --style=file "$file" | cmp -s - "$file" || unformatted+=("$file")
done < <(sources)

[ ${#unformatted[@]} -eq 0 ] && exit 0
if $fix; then
  "$format" --style=file -i "${unformatted[@]}"
  printf 'formatted %s\n' "${unformatted[@]}"
  exit 0
fi
echo "Not formatted as .clang-format asks (fix with: scripts/format.sh):" >&2
printf '  %s\n' "${unformatted[@]}" >&2
exit 1
