#!/usr/bin/env bash
# Download throughput and peak memory of the launcher's resumable download
# (kvx-download, which runs download_resumable with the program's agent)
# against `curl -o`, on one 1 GiB file served on loopback by kvx-serve-file
# (sendfile, so the server is never the limit). Both write to a file in the
# same folder. Each runs several rounds, interleaved; the best time counts,
# and the peak resident memory (from /usr/bin/time -v) is the largest seen.
# A second, 64 MiB download shows that the launcher's peak memory does not
# grow with the file.
#
# Usage: bench/download.sh [build folder]     (default: build)
# Environment: KVX_BENCH_DIR (folder of the files), KVX_BENCH_ROUNDS (3).
# A benchmark, not a test: it reports and does not judge.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
dir=${KVX_BENCH_DIR:-${TMPDIR:-/tmp}/kvx-download-bench}
rounds=${KVX_BENCH_ROUNDS:-3}
size=$((1024 * 1024 * 1024))
small=$((64 * 1024 * 1024))

if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
fi
if ! out=$(cmake --build "$build" --target kvx-serve-file kvx-download 2>&1); then
  echo "$out" >&2
  exit 1
fi
server=$build/tools/kvx-serve-file
ours=$build/tools/kvx-download

mkdir -p "$dir/served" "$dir/out"
make_file() {  # path bytes
  if [[ ! -f $1 || $(stat -c %s "$1") -ne $2 ]]; then
    echo "making $1"
    head -c "$2" /dev/urandom >"$1.part"
    mv "$1.part" "$1"
  fi
}
make_file "$dir/served/big.bin" "$size"
make_file "$dir/served/small.bin" "$small"
cat "$dir/served/big.bin" "$dir/served/small.bin" >/dev/null

# One server per file; each prints its port first.
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$dir/out"
}
trap cleanup EXIT
start_server() {  # file -> port in $port
  local port_file=$dir/out/port-${#pids[@]}
  "$server" "$1" >"$port_file" &
  pids+=("$!")
  until [[ -s $port_file ]]; do sleep 0.05; done
  read -r port <"$port_file"
}
start_server "$dir/served/big.bin"
big_url=http://127.0.0.1:$port/big.bin
start_server "$dir/served/small.bin"
small_url=http://127.0.0.1:$port/small.bin

names=("kvx-download" "curl -o")
# Runs download `i` of `url` (expecting `bytes`) under /usr/bin/time; sets
# `ns` (wall time) and `kb` (peak resident set size).
run() {  # i url bytes
  local out=$dir/out/file-$1
  rm -f "$out" "$out.part"
  local start
  start=$(date +%s%N)
  case $1 in
    0) /usr/bin/time -v -o "$dir/out/time" "$ours" "$2" "$out" "$3" ;;
    1) /usr/bin/time -v -o "$dir/out/time" curl -sS --fail -o "$out" "$2" ;;
  esac
  ns=$(($(date +%s%N) - start))
  kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$dir/out/time")
  if [[ $(stat -c %s "$out") -ne $3 ]]; then
    echo "${names[$1]} stored $(stat -c %s "$out") bytes, expected $3" >&2
    exit 1
  fi
}

best=(0 0)
peak=(0 0)
for ((r = 0; r < rounds; r++)); do
  for i in 0 1; do
    run "$i" "$big_url" "$size"
    if ((best[i] == 0 || ns < best[i])); then best[i]=$ns; fi
    if ((kb > peak[i])); then peak[i]=$kb; fi
  done
done
if ! cmp -s "$dir/out/file-0" "$dir/served/big.bin"; then
  echo "kvx-download stored other bytes than were served" >&2
  exit 1
fi
run 0 "$small_url" "$small"
small_kb=$kb

echo "file: $size bytes on loopback, best of $rounds rounds"
for i in 0 1; do
  awk -v n="${names[i]}" -v b="$size" -v ns="${best[i]}" -v kb="${peak[i]}" \
    'BEGIN { printf "%-13s %8.1f MB/s  (%.3f s)  peak memory %6.1f MiB\n", n, b / 1e6 / (ns / 1e9), ns / 1e9, kb / 1024 }'
done
awk -v ours="${best[0]}" -v ref="${best[1]}" \
  'BEGIN { printf "kvx-download / curl: %.1f%% of its throughput\n", 100 * ref / ours }'
awk -v big="${peak[0]}" -v s="$small_kb" \
  'BEGIN { printf "kvx-download peak memory: %.1f MiB for 1 GiB, %.1f MiB for 64 MiB\n", big / 1024, s / 1024 }'
