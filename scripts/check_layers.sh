#!/usr/bin/env bash
# Fails when a file includes a folder above its own in the layer order. One
# layer a line, lowest first; folders on one line are peers and include
# nothing of each other. A folder may be a subfolder (app/shell). Folders not
# listed (tests/, bench/) are not checked.
layers=(
  "platform"
  "core"
  "net transactions"
  "clients gateway"
  "provisioning globals"
  "app/shell"
  "app/ui"
)
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A rank
for i in "${!layers[@]}"; do
  for folder in ${layers[$i]}; do rank[$folder]=$i; done
done

status=0
for folder in "${!rank[@]}"; do
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    # The included file's folder: its first two parts when those name a
    # listed subfolder, else its first.
    target=$(sed -E 's/.*#include "([a-z_]+\/[a-z_]+)\/.*/\1/; t; s/.*#include "([a-z_]+)\/.*/\1/' <<<"$rest")
    [[ -n ${rank[$target]+set} ]] || target=${target%%/*}
    [[ -n ${rank[$target]+set} && $target != "$folder" ]] || continue
    if (( rank[$target] >= rank[$folder] )); then
      echo "$file:$line: includes $target/, which is not below $folder/ in scripts/check_layers.sh" >&2
      status=1
    fi
  done < <(grep -rnE '^#include "[a-z_]+/' "$folder" --include='*.cc' --include='*.h' || true)
done
if (( status == 0 )); then echo "Layer check passed."; fi
exit $status
