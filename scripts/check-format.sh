#!/usr/bin/env bash
# Fails when a file of the product code is not formatted as .clang-format says,
# and names the files. With --fix, formats them in place instead.
#
#   ./scripts/check-format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."

CLANG_FORMAT=${CLANG_FORMAT:-clang-format}
mapfile -t files < <(find app config log platform UsbBoot serial records burn ui \
  -type f \( -name '*.cpp' -o -name '*.h' \) | LC_ALL=C sort)

if [[ "${1:-}" == "--fix" ]]; then
  "$CLANG_FORMAT" -i --style=file "${files[@]}"
  exit 0
fi

bad=()
for f in "${files[@]}"; do
  if ! "$CLANG_FORMAT" --style=file --dry-run --Werror "$f" > /dev/null 2>&1; then
    bad+=("$f")
  fi
done
if [ ${#bad[@]} -gt 0 ]; then
  echo "Not formatted as .clang-format says (./scripts/check-format.sh --fix formats them):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "Product code formatted: ${#files[@]} files."
