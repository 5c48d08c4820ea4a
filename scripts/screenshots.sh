#!/usr/bin/env bash
# Makes the pictures in docs/ of the running window: the form console, the pane console with the edit menu
# open on a selection, and the MAC list. The program runs under Xvfb in a temporary program folder whose port 1
# is the simulated switch's pseudo-terminal (never a serial device of this machine).
# Usage: scripts/screenshots.sh [BUILD_DIR] [OUT_DIR]   needs Xvfb, xdotool and ImageMagick (import, convert)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
out=${2:-$root/docs}
display=:${SKARVEL_SHOTS_DISPLAY:-93}
home=$(mktemp -d)
# The program lays no sample files into its folder: the pictures are of a folder laid out with them.
cp "$root"/data/* "$home"/
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$home"
}
trap cleanup EXIT

# Waits up to $1 tenths of a second for the command that follows to succeed.
waitFor() {
    local n=$1
    shift
    for _ in $(seq "$n"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
    echo "timed out: $*" >&2
    return 1
}

Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
waitFor 50 xdpyinfo

"$build/sim/skarvel-sim" --dir "$home" --countdown-ms 300 --progress-ms 1500 --keep-running --boot-on-open \
    --transcript "$home/transcript.txt" >/dev/null &
pids+=($!)
waitFor 50 test -L "$home/COM1"

SKARVEL_HOME=$home SKARVEL_LINKED_PORTS=1 XDG_RUNTIME_DIR=$home "$build/skarvel" >/dev/null 2>&1 &
pids+=($!)
win=$(xdotool search --sync --onlyvisible --name 'Skarvel' | head -1)
eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool windowfocus "$win"

# The pictures are of the window only; a pop-up menu is a window of its own, so the screen is cut to the window.
shot() {
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out/$1"
    echo "$out/$1"
}
# Twips of the window's layout to a point on the screen.
at() { echo $((X + $1 / 15)) $((Y + $2 / 15)); }
typeLine() {
    xdotool type --delay 40 "$1"
    xdotool key Return
}

mkdir -p "$out"
# The switch boots when the program opens the port; log in and ask for its version.
waitFor 150 grep -q 'login' "$home/transcript.txt"
sleep 1
typeLine admin
typeLine secret
sleep 1
typeLine "show version"
sleep 1
typeLine "show clock"
sleep 2
shot form-console.png

# Ctrl+F: the pane console, which has collected everything. Select a word with the mouse (it goes to the
# clipboard) and open the edit menu with the right button.
xdotool key ctrl+f
sleep 1
read -r px py < <(at 4700 1620)
xdotool mousemove "$px" "$py" click --repeat 2 1
sleep 0.5
read -r mx my < <(at 6000 4200)
xdotool mousemove "$mx" "$my" click 3
sleep 1
shot pane-console.png
xdotool key Escape
sleep 0.5

# Back to the form console, which takes the keys again after a click on the window (Cancel the factory reset
# that the click offers). "人" switches to machine control; Ctrl+E restarts the switch and the unattended upgrade
# breaks into its boot and sends the BIOS script: the status line shows the stage while the BIOS is written.
xdotool key ctrl+f
sleep 1
xdotool mousemove $((X + 5)) $((Y + HEIGHT - 60)) click 1
sleep 1
xdotool key Escape
sleep 0.5
W=$((WIDTH * 15))
read -r ox oy < <(at $((W - 979 + 300)) $((6120 + 246)))
xdotool mousemove "$ox" "$oy" click 1
sleep 1
xdotool key ctrl+e
waitFor 150 grep -q "^S .*$(printf 'Loading' | od -An -tx1 | tr -d ' \n')" "$home/transcript.txt"
sleep 1
shot upgrade-status.png
# F12 aborts the upgrade (before the BIOS's success message asks for the power cycle); "人" twice: machine
# control afresh, and Esc starts MAC mode, which shows the MAC list; the status line shows the row and address.
xdotool key F12
sleep 0.5
xdotool mousemove "$ox" "$oy" click 1
sleep 0.5
xdotool key Escape
sleep 2
shot mac-list.png
shot mac-status.png

# F12 ends MAC mode and a double click puts the list away. Then the switch's port vanishes (the simulator ends
# and takes its link along): the port box and the status line show the port closed, and the status label says
# so (the caption too, outside the picture).
xdotool key F12
sleep 0.5
read -r lx ly < <(at 4700 3000)
xdotool mousemove "$lx" "$ly" click --repeat 2 1
sleep 0.5
kill "${pids[1]}"
sleep 1.5
shot closed-port.png
