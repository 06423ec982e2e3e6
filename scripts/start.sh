#!/usr/bin/env bash
# Installs what is missing, builds the host and starts it. Arguments go to the
# host (--data-dir DIR, --config FILE). Without a display the window runs on
# Qt's offscreen platform; stop the host with Ctrl-C or SIGTERM.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/build.sh plain

host="$PWD/build/plain/app/kvt-host"
# The daily logs (CORVANE_LOGS/) and the EMV reports (PARAM_LOADS/) go under
# the working directory: run in the host's data directory.
data_home="${XDG_DATA_HOME:-}"
case "$data_home" in /*) ;; *) data_home="$HOME/.local/share" ;; esac
work_dir="${KVT_DATA_DIR:-$data_home/Corvane Applications}"
mkdir -p -m 0700 "$work_dir"
cd "$work_dir"
echo "Starting $host in $work_dir"
exec "$host" "$@"
