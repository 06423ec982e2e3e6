#!/usr/bin/env bash
# Installs what is missing, builds the host and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/build.sh plain

host=build/plain/app/kvt-host
if [ -x "$host" ]; then
  exec "$host" "$@"
fi
echo "Built the libraries and their tests; the host program itself (the windowed"
echo "application) is not part of this build yet, so there is nothing to start."
