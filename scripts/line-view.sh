#!/usr/bin/env bash
# Makes docs/line-view.png: a private PostgreSQL server in a temporary folder, a pool with a list and a
# read-only role, six simulated benches on it (build/tests/web/line_demo, through the program's pool code),
# `skarvel-pool serve`, and a headless Chromium's screenshot of the line page.
#   scripts/line-view.sh [build dir]     (default: build; needs the targets skarvel-pool and line_demo)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
bin="$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)"
work="$(mktemp -d /tmp/skarvel-lineview.XXXXXX)"
chmod 755 "$work"
as_pg() { if [ "$(id -u)" = 0 ]; then su postgres -s /bin/sh -c "$*"; else sh -c "$*"; fi; }
serve_pid=""
demo_pid=""
cleanup() {
    [ -n "$serve_pid" ] && kill -TERM "$serve_pid" 2>/dev/null && wait "$serve_pid" 2>/dev/null || true
    [ -n "$demo_pid" ] && kill -TERM "$demo_pid" 2>/dev/null && wait "$demo_pid" 2>/dev/null || true
    as_pg "'$bin/pg_ctl' -D '$work/data' -m fast stop" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
[ "$(id -u)" = 0 ] && chown postgres "$work"
as_pg "'$bin/initdb' -D '$work/data' -A trust -U postgres -E UTF8 --locale=C" >/dev/null
as_pg "'$bin/pg_ctl' -D '$work/data' -l '$work/log' -w -o \"-c listen_addresses='' -c unix_socket_directories='$work'\" start" >/dev/null
psql -q -h "$work" -U postgres -c "CREATE ROLE line_viewer LOGIN" -c "CREATE DATABASE skarvel" >/dev/null
admin="host=$work user=postgres dbname=skarvel"
"$build/skarvel-pool" --db "$admin" create >/dev/null
"$build/skarvel-pool" --db "$admin" grant --viewer line_viewer >/dev/null
python3 - "$work/list.txt" <<'PY'
import sys
with open(sys.argv[1], "w", newline="") as f:
    f.write("serial\taddress\r\n")
    for n in range(1, 1201):
        f.write("SN%05d\t00-1a-2b-%02x-%02x-%02x\r\n" % (n, (n >> 16) & 255, (n >> 8) & 255, n & 255))
PY
"$build/skarvel-pool" --db "$admin" import "$work/list.txt" >/dev/null
"$build/tests/web/line_demo" "$admin" 40 &
demo_pid=$!
sleep 6
"$build/skarvel-pool" --db "host=$work user=line_viewer dbname=skarvel" serve --listen 127.0.0.1:18431 >"$work/serve.out" &
serve_pid=$!
sleep 2
mkdir -p "$root/docs"
chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$work/chromium" --hide-scrollbars \
    --window-size=1400,1700 --virtual-time-budget=3000 --screenshot="$root/docs/line-view.png" \
    http://127.0.0.1:18431/ >/dev/null 2>&1
echo "docs/line-view.png written"
