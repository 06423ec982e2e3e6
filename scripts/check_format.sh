#!/usr/bin/env bash
# Fails when a C++ file the repository tracks is not as clang-format (the
# repository's .clang-format) writes it. Mend with:
#   git ls-files '*.cc' '*.h' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
while IFS= read -r file; do
  if ! clang-format --dry-run -Werror "$file" >/dev/null 2>&1; then
    echo "$file: not formatted (clang-format -i $file)" >&2
    status=1
  fi
done < <(git ls-files '*.cc' '*.h')
if (( status == 0 )); then echo "Format check passed."; fi
exit "$status"
