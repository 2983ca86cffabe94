#!/usr/bin/env bash
# scripts/bench-live --help prints its help at once: run from a copy of the
# script in an empty tree (no install-deps, no sources), where any install or
# build step would fail; the help must name every flag of the script, every
# configuration and every column it prints.
set -euo pipefail
source_root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/scripts"
cp "$source_root/scripts/bench-live" "$source_root/scripts/common.sh" "$work/scripts/"
failed=0
for flag in --help -h; do
  if ! "$work/scripts/bench-live" --lib cme "$flag" > "$work/help.txt" 2> "$work/err.txt"; then
    echo "FAIL: scripts/bench-live $flag exited non-zero: $(cat "$work/err.txt")"
    failed=1
    continue
  fi
  for word in --lib --no-build --scale --plot --config --rates --seconds --idle-seconds --spread --workers \
      --no-hole --hole-packets --recovery-wait --no-pin --library-only --csv \
      cme-ab cme-a cme-ab-4 cme-ab-16 cme-ab-40 ice-1 ice-3 ice-4 ice-16 ice-32 \
      rate sent/s receiver received missing kdrops warn p50us p99us p99.9us maxus cpu/pkt idle \
      "stall ms" "max lat us" MISSING "whole ms" "never within" microseconds "5 CPUs"; do
    if ! grep -qF -- "$word" "$work/help.txt"; then
      echo "FAIL: scripts/bench-live $flag does not mention '$word'"
      failed=1
    fi
  done
done
# Nothing was built or installed beside the copy.
if [ -e "$work/build" ]; then
  echo "FAIL: scripts/bench-live --help made $work/build"
  failed=1
fi
if [ "$failed" = 0 ]; then
  echo "1 passed, 0 failed"
else
  echo "0 passed, 1 failed"
fi
exit $failed
