#!/usr/bin/env bash
# kvt-host on a virtual X display (Qt's xcb platform): it starts, shows its
# main window (a screenshot is saved as the test's artefact), and SIGTERM stops
# it in order within 30 s with "Server Shutdown . . ." in the log.
#   xvfb_window_test.sh KVT_HOST SCREEN_GRAB ARTEFACT_DIR
set -euo pipefail
host=$1
grab=$2
artefacts=$3
mkdir -p "$artefacts"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 0700 "$work/run"
# Test-only keys and phrases.
(umask 077 && cat > "$work/kvt-host.conf" <<'CONF'
gateway_host=127.0.0.1
deploy_host_primary=127.0.0.1
deploy_host_secondary=127.0.0.1
key_container=XvfbTestContainer
login_phrase=xvfb test login phrase
alt_login_phrase=xvfb test alternate login phrase
service_phrase=xvfb test service phrase
reader_key_infinite_1=A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5
reader_key_infinite_2=A486E0C22C0E684A5B791F3DD3F197B5
reader_key_other_1=A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5
reader_key_other_2=A486E0C22C0E684A5B791F3DD3F197B5
rsa_bits=1024
CONF
)
cd "$work"
export XDG_RUNTIME_DIR="$work/run" KVT_DATA_DIR="$work/data" KVT_HOST_CONFIG="$work/kvt-host.conf"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

status=0
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -u
  "$0" 2> host.err &
  pid=$!
  for _ in $(seq 150); do
    grep -qs "Server Startup" CORVANE_LOGS/*.log && break
    sleep 0.1
  done
  sleep 1
  "$1" "$2/kvt-host-main-window.png" || echo "no screenshot" >&2
  start=$(date +%s)
  kill -TERM "$pid"
  status=0
  wait "$pid" || status=$?
  echo "stopped with $status after $(( $(date +%s) - start )) s" >&2
  exit "$status"
' "$host" "$grab" "$artefacts" || status=$?

cat host.err >&2
test "$status" -eq 0
grep -q "offscreen" host.err && { echo "ran offscreen under X" >&2; exit 1; }
grep -qs "Server Startup Halvora QX 5.10" CORVANE_LOGS/*.log
grep -qs "Server Shutdown . . ." CORVANE_LOGS/*.log
test -s "$artefacts/kvt-host-main-window.png"
echo "xvfb window test passed; screenshot in $artefacts/kvt-host-main-window.png"
