#!/usr/bin/env bash
# Installs what is missing, builds, and starts the controller beside the simulated car.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh build
simcar_pid=""
if [ -x build/bin/drovik-simcar ]; then
  build/bin/drovik-simcar --listen 127.0.0.1 &
  simcar_pid=$!
  trap 'kill "$simcar_pid" 2>/dev/null || true' EXIT
  echo "Simulated car on 127.0.0.1 (commands 9001, camera 7777). Type 127.0.0.1 into the address field and press Connect."
fi
build/bin/drovik
