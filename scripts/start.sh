#!/usr/bin/env bash
# Installs what is missing, builds the host and starts it. Arguments go to the
# host (--data-dir DIR, --config FILE; relative paths are taken from where this
# is run). Without a display the window runs on Qt's offscreen platform; stop
# the host with Ctrl-C or SIGTERM.
set -euo pipefail
caller_dir="$PWD"
cd "$(dirname "$0")/.."

absolute() {
  case "$1" in /*) printf '%s' "$1" ;; *) printf '%s/%s' "$caller_dir" "$1" ;; esac
}

# The host's own arguments, with their paths made absolute, and the data
# directory they give.
args=()
data_arg=""
while [ $# -gt 0 ]; do
  case "$1" in
    --data-dir|--config)
      if [ $# -lt 2 ]; then echo "$1 needs a value" >&2; exit 2; fi
      value=$(absolute "$2")
      [ "$1" = --data-dir ] && data_arg="$value"
      args+=("$1" "$value")
      shift 2 ;;
    --data-dir=*|--config=*)
      name=${1%%=*}
      value=$(absolute "${1#*=}")
      [ "$name" = --data-dir ] && data_arg="$value"
      args+=("$name=$value")
      shift ;;
    *) args+=("$1"); shift ;;
  esac
done

for name in KVT_DATA_DIR KVT_HOST_CONFIG; do
  if [ -n "${!name:-}" ]; then export "$name=$(absolute "${!name}")"; fi
done

bash scripts/setup.sh
bash scripts/build.sh plain

host="$PWD/build/plain/app/ui/kvt-host"
# The daily logs (CORVANE_LOGS/) and the EMV reports (PARAM_LOADS/) go under
# the working directory: run in the host's data directory.
data_home="${XDG_DATA_HOME:-}"
case "$data_home" in /*) ;; *) data_home="$HOME/.local/share" ;; esac
work_dir="${data_arg:-${KVT_DATA_DIR:-$data_home/Corvane Applications}}"
mkdir -p -m 0700 "$work_dir"
cd "$work_dir"
echo "Starting $host in $work_dir"
exec "$host" ${args[@]+"${args[@]}"}
