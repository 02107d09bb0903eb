#!/usr/bin/env bash
# Throughput of the program's file SHA-256 (kvx-sha256, which reads through
# sha256_file) against sha256sum and openssl dgst, on one 512 MiB file in the
# same run. The file is made once in a temporary folder and reused; it is read
# once before timing so that all three hash from the page cache. Each tool
# runs several rounds, interleaved, and its best time counts.
#
# Usage: bench/sha256.sh [build folder]     (default: build)
# Environment: KVX_BENCH_DIR (folder of the test file), KVX_BENCH_ROUNDS (3).
# A benchmark, not a test: it reports and does not judge.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
dir=${KVX_BENCH_DIR:-${TMPDIR:-/tmp}/kvx-sha256-bench}
rounds=${KVX_BENCH_ROUNDS:-3}
size=$((512 * 1024 * 1024))
file=$dir/data-512MiB.bin

if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
fi
if ! out=$(cmake --build "$build" --target kvx-sha256 2>&1); then
  echo "$out" >&2
  exit 1
fi
tool=$build/tools/kvx-sha256

mkdir -p "$dir"
if [[ ! -f $file || $(stat -c %s "$file") -ne $size ]]; then
  echo "making $file"
  head -c "$size" /dev/urandom >"$file.part"
  mv "$file.part" "$file"
fi
cat "$file" >/dev/null

names=(kvx-sha256 sha256sum "openssl dgst")
run() {
  case $1 in
    0) "$tool" "$file" | cut -d' ' -f1 ;;
    1) sha256sum "$file" | cut -d' ' -f1 ;;
    2) openssl dgst -sha256 "$file" | sed 's/.*= //' ;;
  esac
}

best=(0 0 0)
digests=("" "" "")
for ((r = 0; r < rounds; r++)); do
  for i in 0 1 2; do
    start=$(date +%s%N)
    digest=$(run "$i")
    ns=$(($(date +%s%N) - start))
    digests[i]=$digest
    if ((best[i] == 0 || ns < best[i])); then best[i]=$ns; fi
  done
done

if [[ ${digests[0]} != "${digests[1]}" || ${digests[0]} != "${digests[2]}" ]]; then
  echo "the digests differ: ${digests[*]}" >&2
  exit 1
fi

echo "file: $file ($size bytes), best of $rounds rounds"
echo "sha256: ${digests[0]}"
for i in 0 1 2; do
  awk -v n="${names[i]}" -v b="$size" -v ns="${best[i]}" \
    'BEGIN { printf "%-13s %8.1f MB/s  (%.3f s)\n", n, b / 1e6 / (ns / 1e9), ns / 1e9 }'
done
awk -v ours="${best[0]}" -v ref="${best[2]}" \
  'BEGIN { printf "kvx-sha256 / openssl: %.1f%% of its throughput\n", 100 * ref / ours }'
