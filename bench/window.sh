#!/usr/bin/env bash
# The open window's cost on a private X display (Xvfb with openbox, software
# OpenGL), against the demo repository served on 127.0.0.1 by kvx-serve:
#  - start to first frame: from the program's start until its first frame is
#    on screen (the window writes that moment to $KVX_FIRST_FRAME_FILE), warm
#    cache, beside the wall time of "kvx-launcher --list" in the same run;
#  - idle CPU: user + system time of the open, untouched window over
#    KVX_BENCH_IDLE seconds, from /proc/PID/stat, in % of one core.
#
# Usage: bench/window.sh [build folder]     (default: build)
# Environment: KVX_BENCH_RUNS (7), KVX_BENCH_IDLE (30).
# A benchmark, not a test: it reports and does not judge.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" 2>/dev/null && pwd) || {
  echo "bench/window.sh: no build folder ${1:-$root/build}" >&2
  exit 1
}
runs=${KVX_BENCH_RUNS:-7}
idle=${KVX_BENCH_IDLE:-30}

if ! out=$(cmake --build "$build" --target kvx-launcher kvx-serve kvx-demo-repo kvx-reg 2>&1); then
  echo "$out" >&2
  exit 1
fi
for tool in Xvfb openbox xprop; do
  command -v "$tool" >/dev/null || {
    echo "bench/window.sh: $tool is missing (scripts/install-deps)" >&2
    exit 1
  }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kvx-window-bench.XXXXXX")
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# The display: Xvfb picks a free number and writes it to descriptor 3.
exec 3>"$work/display.txt"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset >/dev/null 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 300); do
  [[ -s $work/display.txt ]] && break
  sleep 0.05
done
export DISPLAY=:$(tr -d '\n' <"$work/display.txt")
openbox >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 300); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done

key=$("$build/tools/kvx-demo-repo" "$root/demo" "$work/repository")
"$build/tools/kvx-serve" "$work/repository" --url-file "$work/url.txt" >/dev/null &
pids+=($!)
for _ in $(seq 200); do
  [[ -s $work/url.txt ]] && break
  sleep 0.05
done
printf 'repository_url = "%s"\npublic_keys = ["%s"]\n' "$(<"$work/url.txt")" "$key" \
  >"$work/launcher.toml"

export KVX_LAUNCHER_CONFIG=$work/launcher.toml
export KVX_LAUNCHER_HOME=$work/home
export KVX_PLATFORM_ROOT=$work/platform
export XDG_DATA_HOME=$work/xdg/data
export XDG_CONFIG_HOME=$work/xdg/config
export XDG_STATE_HOME=$work/xdg/state
export PATH=$build/tools:$PATH
launcher=$build/launcher/kvx-launcher

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Starts the window and waits for its first frame; sets win_pid and win_ms
# (start to first frame).
win_pid=
win_ms=
open_window() {
  local marker=$work/first-frame.txt start
  rm -f "$marker"
  start=$(date +%s.%N)
  KVX_FIRST_FRAME_FILE=$marker "$launcher" >/dev/null 2>"$work/window-err.txt" &
  win_pid=$!
  for _ in $(seq 600); do
    [[ -s $marker ]] && break
    if ! kill -0 "$win_pid" 2>/dev/null; then
      echo "bench/window.sh: the window ended early" >&2
      cat "$work/window-err.txt" >&2
      exit 1
    fi
    sleep 0.01
  done
  [[ -s $marker ]] || {
    echo "bench/window.sh: no first frame within 6 s" >&2
    exit 1
  }
  win_ms=$(awk -v s="$start" '{ printf "%.1f", ($1 - s) * 1000 }' "$marker")
}

# Ends the window and waits until it has gone (and let go of its lock).
close_window() {
  kill "$win_pid" 2>/dev/null || true
  wait "$win_pid" 2>/dev/null || true
}

# The warm state: the catalog in the cache, the program and libraries read once.
"$launcher" --list >/dev/null
open_window
close_window

frames=() lists=()
for ((i = 0; i < runs; i++)); do
  open_window
  close_window
  frames+=("$win_ms")
  start=$(date +%s%N)
  "$launcher" --list >/dev/null
  lists+=("$(($(date +%s%N) - start))")
done

echo "median of $runs runs, warm cache, Xvfb $DISPLAY with openbox"
printf '%-36s %10s\n' "measure" "wall (ms)"
printf '%-36s %10s\n' "window: start to first frame" "$(printf '%s\n' "${frames[@]}" | median)"
printf '%-36s %10.1f\n' "kvx-launcher --list" \
  "$(printf '%s\n' "${lists[@]}" | median | awk '{ print $1 / 1e6 }')"

# Idle: the window open and untouched.
open_window
sleep 1
cpu_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }
before=$(cpu_ticks "$win_pid")
sleep "$idle"
after=$(cpu_ticks "$win_pid")
close_window
hz=$(getconf CLK_TCK)
awk -v t=$((after - before)) -v hz="$hz" -v s="$idle" \
  'BEGIN { printf "idle window over %d s: %.2f %% of one core (%d ticks of 1/%d s)\n", s, t / hz / s * 100, t, hz }'
