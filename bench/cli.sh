#!/usr/bin/env bash
# Time and peak memory of "kvx-launcher --check-updates" and "--list"
# against the demo repository grown to 5,000 apps, served on 127.0.0.1 by
# kvx-serve, with a warm cache: the demo app is installed and the catalog is
# cached before the timed runs. Each command runs several times; the median
# wall time and the median peak resident memory (/usr/bin/time -v) count.
# Beside them, curl fetches catalog.json and its signature in the same run,
# the floor that the transfer alone sets.
#
# Usage: bench/cli.sh [build folder]     (default: build)
# Environment: KVX_BENCH_RUNS (7), KVX_BENCH_APPS (5000).
# A benchmark, not a test: it reports and does not judge.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" 2>/dev/null && pwd) || {
  echo "bench/cli.sh: no build folder ${1:-$root/build}" >&2
  exit 1
}
runs=${KVX_BENCH_RUNS:-7}
apps=${KVX_BENCH_APPS:-5000}

if ! out=$(cmake --build "$build" --target kvx-launcher kvx-serve kvx-demo-repo kvx-reg 2>&1); then
  echo "$out" >&2
  exit 1
fi
if [[ ! -x /usr/bin/time ]]; then
  echo "bench/cli.sh: /usr/bin/time is missing (Debian package \"time\")" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kvx-cli-bench.XXXXXX")
server=
cleanup() {
  if [[ -n $server ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

key=$("$build/tools/kvx-demo-repo" "$root/demo" "$work/repository" --grow "$apps")
"$build/tools/kvx-serve" "$work/repository" --url-file "$work/url.txt" >/dev/null &
server=$!
for _ in $(seq 200); do
  [[ -s $work/url.txt ]] && break
  sleep 0.05
done
url=$(<"$work/url.txt")
printf 'repository_url = "%s"\npublic_keys = ["%s"]\n' "$url" "$key" >"$work/launcher.toml"

export KVX_LAUNCHER_CONFIG=$work/launcher.toml
export KVX_LAUNCHER_HOME=$work/home
export KVX_PLATFORM_ROOT=$work/platform
export XDG_DATA_HOME=$work/xdg/data
export XDG_CONFIG_HOME=$work/xdg/config
export XDG_STATE_HOME=$work/xdg/state
export PATH=$build/tools:$PATH
launcher=$build/launcher/kvx-launcher

# The warm state: one installed app, the catalog in the cache.
"$launcher" --install demo-notes >/dev/null
"$launcher" --list >/dev/null

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Runs a command `runs` times; prints "<median ms> <median peak KiB>".
measure() {
  local times=() peaks=() start ns code
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    code=0
    /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt" || code=$?
    ns=$(($(date +%s%N) - start))
    # --check-updates ends with 3 when updates exist; anything else but 0 is a failure.
    if ((code != 0 && code != 3)); then
      echo "bench/cli.sh: $* failed with exit code $code" >&2
      cat "$work/err.txt" >&2
      exit 1
    fi
    times+=("$ns")
    peaks+=("$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")")
  done
  printf '%s %s\n' "$(printf '%s\n' "${times[@]}" | median)" "$(printf '%s\n' "${peaks[@]}" | median)"
}

catalog_bytes=$(stat -c %s "$work/repository/catalog.json")
echo "catalog: $apps apps, $catalog_bytes bytes; median of $runs runs, warm cache"
printf '%-30s %10s %14s\n' "command" "wall (ms)" "peak RSS (KiB)"
for cmd in --check-updates --list; do
  read -r ns kib < <(measure "$launcher" "$cmd")
  awk -v c="kvx-launcher $cmd" -v ns="$ns" -v k="$kib" \
    'BEGIN { printf "%-30s %10.1f %14d\n", c, ns / 1e6, k }'
done
read -r ns kib < <(measure curl -s -o /dev/null -o /dev/null "$url/catalog.json" "$url/catalog.json.sig")
awk -v ns="$ns" -v k="$kib" \
  'BEGIN { printf "%-30s %10.1f %14d\n", "curl catalog.json+.sig", ns / 1e6, k }'
