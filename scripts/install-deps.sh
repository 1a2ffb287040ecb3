#!/usr/bin/env bash
# Installs the Debian packages the launcher needs to build, run and test.
# Idempotent: only missing packages are installed. As root it installs them
# directly; otherwise it names the command to run and stops.
# Packages under a "[name]" line of deps.txt are installed only when that
# name is given: `install-deps.sh fuzz` adds what `make fuzz` needs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mapfile -t wanted < <(awk -v groups=" $* " '
  /^[[:space:]]*(#|$)/ { next }
  /^\[.*\][[:space:]]*$/ { group = $0; sub(/^\[/, "", group); sub(/\][[:space:]]*$/, "", group); next }
  group == "" || index(groups, " " group " ") { print $1 }' "$here/deps.txt")
# Node.js and npm may come from another repository (Vite needs Node 20):
# only ask Debian for them when the commands are missing.
command -v node >/dev/null 2>&1 || wanted+=(nodejs)
command -v npm >/dev/null 2>&1 || wanted+=(npm)

missing=()
for p in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "Missing Debian packages. Install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}"
