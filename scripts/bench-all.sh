#!/usr/bin/env bash
# Builds the default preset and runs every benchmark once, as committed, with the settings the
# README's figures are quoted with. Each benchmark's whole output goes to a results folder, and
# tables.md there collects the machine it ran on (processor, the vector extensions our kernels
# choose from, load) and every Markdown table the benchmarks printed, ready to paste under the
# README's Benchmarks heading.
# Usage: scripts/bench-all.sh [--no-build] [results folder]
#        (default folder: build/default/bench-results/<date-time>; JOBS sets the build's -j, default 4)
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
build=yes
if [ "${1:-}" = "--no-build" ]; then build=no; shift; fi
results=${1:-build/default/bench-results/$(date +%Y%m%d-%H%M%S)}
bin=build/default/bin

if [ $build = yes ]; then
  cmake --preset default >/dev/null || exit 1
  cmake --build --preset default -j "${JOBS:-4}" || exit 1
fi
mkdir -p "$results" || exit 1
results=$(cd "$results" && pwd)
tables=$results/tables.md

# Save benchmarks write into a folder on the build's disk and, for BMP, on tmpfs as well.
disk=$results/work
mkdir -p "$disk"
shm=/dev/shm
[ "$(stat -f -c %T "$shm" 2>/dev/null)" = tmpfs ] || shm=

has() { grep -qw "$1" /proc/cpuinfo && echo yes || echo no; }
{
  echo "### Figures of one run of \`scripts/bench-all.sh\`"
  echo
  echo "- when: $(date -u '+%Y-%m-%d %H:%M UTC'); commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown)$(git diff --quiet HEAD 2>/dev/null || echo ' (with changes not committed)')"
  echo "- processor: $(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) logical processors for this process"
  echo "- vector extensions: SSSE3 $(has ssse3), AVX2 $(has avx2), AVX-512 F $(has avx512f), BW $(has avx512bw), VL $(has avx512vl), VBMI $(has avx512vbmi)"
  echo "- kernel $(uname -r); save folders: $(findmnt -n -o FSTYPE -T "$disk" | tail -n 1) (disk)${shm:+, tmpfs}"
  echo "- load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo
} >"$tables"

failed=()
# run <name> <command...>: the output to <name>.txt, its tables to tables.md (for a benchmark that
# prints none, its last $TAIL lines, default 12).
run() {
  local name=$1; shift
  echo "=== $name: $*"
  local log=$results/$name.txt
  "$@" >"$log" 2>&1
  local status=$?
  {
    echo "#### $name"
    echo
    local shown="$*"
    echo "\`${shown//$here\//}\`$([ $status -ne 0 ] && echo " (failed: exit status $status)")"
    echo
    if grep -q '^|' "$log"; then
      awk '/^\|/ { print; table = 1; next } table { print ""; table = 0 } END { if (table) print "" }' "$log"
    else # no table of its own: its last lines as they are
      echo '```'; grep -v '^\s*$' "$log" | tail -n "${TAIL:-12}"; echo '```'; echo
    fi
  } >>"$tables"
  if [ $status -ne 0 ]; then
    failed+=("$name")
    echo "    failed (exit status $status), see $log"
  fi
}

run imagefile env ZKR_BENCH_SAVE_DIR="$disk" "$bin/bench_imagefile" --rounds=5
[ -n "$shm" ] && run imagefile-bmp-tmpfs env ZKR_BENCH_SAVE_DIR="$shm" "$bin/bench_imagefile" --rounds=5 \
  --benchmark_filter='^BM_Save_Bmp_'
run imagefile-one-core taskset -c 0 "$bin/bench_imagefile" --rounds=5 --benchmark_filter='^BM_Bilinear_'
run record "$bin/bench_record.d/bench_record" --rounds=5 --seconds=4
run frame-delivery "$bin/bench_frame_delivery" --rounds 5
run call-cost "$bin/bench_call_cost" --rounds=9
TAIL=8 run display "$bin/bench_display"
if [ -x "$bin/bench_libusb" ]; then
  TAIL=12 run libusb "$bin/bench_libusb" 7 1
else
  echo "#### libusb"$'\n\n'"not built (it needs the umockdev packages)"$'\n' >>"$tables"
fi
rmdir "$disk" 2>/dev/null

echo "- load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$tables"
echo
echo "Results in $results; the tables in $tables"
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}"
  exit 1
fi
