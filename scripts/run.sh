#!/usr/bin/env bash
# Builds Skarvel and starts it on a simulated switch: the demo that needs no hardware.
#   scripts/run.sh            the demo: a simulated switch linked as COM1 in a fresh program folder
#   scripts/run.sh --real     the program on its own folder (build/release), with the machine's serial ports
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSKARVEL_BENCH=OFF >/dev/null
cmake --build "$root/build-release" -j"$(nproc)" --target skarvel skarvel-sim

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display: starting Xvfb on :99 (take a picture with: DISPLAY=:99 import -window root shot.png)"
    Xvfb :99 -screen 0 1600x1000x24 >/dev/null 2>&1 &
    xvfb=$!
    trap 'kill $xvfb 2>/dev/null || true' EXIT
    export DISPLAY=:99
    sleep 1
fi

if [ "${1:-}" = "--real" ]; then
    # The program's own folder: only the pictures are laid there; scripts, the MAC list and its counter are
    # the bench's own files (the program never lays sample data into its folder).
    for f in top1.jpg top.jpg background.jpg skarvel.ico; do
        [ -e "$root/build-release/$f" ] || cp "$root/data/$f" "$root/build-release/"
    done
    exec "$root/build-release/skarvel"
fi

home="$(mktemp -d /tmp/skarvel-demo.XXXXXX)"
# The demo lays out its own folder with the sample scripts, MAC list and counter.
cp "$root"/data/* "$home"/
# The switch boots when the program opens its port; after each MAC address written the next switch of the
# sample list boots, as on a production line.
"$root/build-release/sim/skarvel-sim" --dir "$home" --link COM1 --transcript "$home/sim-transcript.txt" \
    --boot-on-open --keep-running --power-cycle-ms 4000 --mac-reply both \
    --switches 5 --serials SW2026A001,SW2026A002,SW2026A003,SW2026A004,SW2026A005 >"$home/sim.log" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null || true; kill ${xvfb:-0} 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "$home/COM1" ] && break; sleep 0.1; done
echo "Program folder: $home (the simulated switch is linked there as COM1)"
SKARVEL_HOME="$home" SKARVEL_LINKED_PORTS=1 "$root/build-release/skarvel"
