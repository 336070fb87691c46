#!/usr/bin/env bash
# Formats every C and C++ source the repository tracks with clang-format 14 (.clang-format at the root;
# folders whose files must stay byte for byte carry their own with formatting off).
#   bash scripts/format.sh          rewrite the files in place
#   bash scripts/format.sh --check  list the files that differ and fail when there is one
set -euo pipefail
cd "$(dirname "$0")/.."
tool=$(command -v clang-format-14 || true)
if [ -z "$tool" ]; then
    echo "clang-format-14 is missing: run scripts/setup.sh" >&2
    exit 2
fi
mapfile -t files < <(git ls-files -co --exclude-standard -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' | while read -r f; do [ -f "$f" ] && echo "$f"; done)
if [ "${1:-}" = "--check" ]; then
    mapfile -t bad < <(printf '%s\0' "${files[@]}" | xargs -0 -n 40 -P "$(nproc)" "$tool" --dry-run 2>&1 |
        sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
    if [ "${#bad[@]}" -gt 0 ]; then
        echo "Not formatted (run bash scripts/format.sh):" >&2
        printf '  %s\n' "${bad[@]}" >&2
        exit 1
    fi
    echo "format: ${#files[@]} files checked"
else
    printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$tool" -i
fi
