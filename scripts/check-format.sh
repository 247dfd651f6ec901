#!/usr/bin/env bash
# Fails, naming the files, when a tracked C++ source differs from what clang-format makes of
# it with the committed .clang-format. Usage: scripts/check-format.sh
set -euo pipefail
cd "$(dirname "$0")/.."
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

if [ ${#unformatted[@]} -gt 0 ]; then
  echo "Not formatted as .clang-format asks (fix with: $format -i FILE...):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
