#!/usr/bin/env bash
# Formats every tracked C++ source that the format check would refuse, in place, with the
# committed .clang-format. Usage: scripts/format.sh
exec "$(dirname "$0")/check-format.sh" --fix
