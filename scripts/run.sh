#!/usr/bin/env bash
# Installs what is missing, builds the controller and the simulated car (only these two: the tests
# and the rest are built by scripts/test.sh), starts the simulated car on 127.0.0.1, driving in
# its small world, and, once it listens, the controller. When the car cannot listen, because another program holds its port,
# it says which port (and which program, when the system tells) and stops: the window's Connect
# would drive that program instead.
#   scripts/run.sh
# For its own test only: DROVIK_RUN_BUILD=DIR starts the programs already built in DIR, without
# installing or building anything; DROVIK_RUN_PORTS="COMMAND CAMERA" gives the car other ports.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
if [ -n "${DROVIK_RUN_BUILD:-}" ]; then
  build=$DROVIK_RUN_BUILD
else
  scripts/deps.sh
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S . -B "$build" -G Ninja "${launcher[@]}" >/dev/null
  cmake --build "$build" -j"$(nproc)" --target drovik drovik-simcar
fi
read -r command_port camera_port <<<"${DROVIK_RUN_PORTS:-9001 7777}"

log=$(mktemp)
simcar_pid=""
tail_pid=""
# shellcheck disable=SC2317 # called by the trap
finish() {
  if [ -n "$simcar_pid" ]; then
    kill "$simcar_pid" 2>/dev/null || true
    { wait "$simcar_pid" || true; } 2>/dev/null
  fi
  if [ -n "$tail_pid" ]; then kill "$tail_pid" 2>/dev/null || true; fi
  rm -f "$log"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The programs that listen on a TCP port, as "name (pid N)", when the system tells (ss shows the
# processes of other users only to root).
port_holders() {
  command -v ss >/dev/null || return 0
  ss -Hltnp "sport = :$1" 2>/dev/null |
    grep -o '("[^"]*",pid=[0-9]*' | sed 's/("\([^"]*\)",pid=\([0-9]*\)/\1 (pid \2)/' | sort -u | paste -sd, - |
    sed 's/,/, /g' || true
}

port_role() {
  if [ "$1" = "$command_port" ]; then echo "the car's command port"; else echo "the car's camera port"; fi
}

# The car prints both ports once it listens on them, and ends at once when it cannot.
"$build/bin/drovik-simcar" --listen 127.0.0.1 --cmd-port "$command_port" --cam-port "$camera_port" >"$log" 2>&1 &
simcar_pid=$!
for _ in $(seq 300); do
  grep -q '^camera port: ' "$log" && break
  kill -0 "$simcar_pid" 2>/dev/null || break
  sleep 0.1
done

if ! grep -q '^camera port: ' "$log"; then
  if kill -0 "$simcar_pid" 2>/dev/null; then
    echo "run.sh: the simulated car did not start listening within 30 s; the controller is not started." >&2
    exit 1
  fi
  wait "$simcar_pid" 2>/dev/null || true
  simcar_pid=""
  cat "$log" >&2
  port=$(sed -n 's/.*cannot listen on [^ ]* port \([0-9]*\):.*/\1/p' "$log" | head -n 1)
  if [ -z "$port" ]; then
    echo "run.sh: the simulated car did not start (its message is above); the controller is not started." >&2
    exit 1
  fi
  holders=$(port_holders "$port")
  if [ -n "$holders" ]; then
    echo "run.sh: port $port, $(port_role "$port"), is taken by $holders. The controller would drive that" \
         "program instead of the simulated car, so it is not started: end that program and run scripts/run.sh again." >&2
  else
    echo "run.sh: the simulated car cannot listen on port $port, $(port_role "$port") (its message is above);" \
         "the system does not say which program holds it ('sudo ss -ltnp' may). The controller is not started." >&2
  fi
  exit 1
fi

command_port=$(sed -n 's/^command port: //p' "$log")
camera_port=$(sed -n 's/^camera port: //p' "$log")
echo "Simulated car on 127.0.0.1 (commands $command_port, camera $camera_port)." \
     "Type 127.0.0.1 into the address field and press Connect; switch CAMERA on to see it drive in its world."
# What the car receives, on this terminal, for as long as it runs.
tail -n +1 -f --pid="$simcar_pid" "$log" &
tail_pid=$!
status=0
"$build/bin/drovik" || status=$?
exit "$status"
