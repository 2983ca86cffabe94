#!/usr/bin/env bash
# scripts/plot-bench draws the live benchmark's CSV and Google Benchmark CSV
# into SVG files holding a panel per configuration or benchmark, with the
# library and the plain receivers as lines. Skipped (77) without gnuplot.
set -euo pipefail
source_root=$1
command -v gnuplot >/dev/null || { echo "gnuplot is not installed: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/live.csv" <<'CSV'
config,step,receiver,sent,sent_per_s,received,missing,kernel_drops,warnings,p50_us,p99_us,p999_us,max_us,cpu_us_per_packet,stall_ms,idle_cpu_percent,allocations_per_packet
cme-ab,idle,library,,,,,,,,,,,,,0.5,
cme-ab,1k,library,2000,1000,2000,0,0,0,50.1,90.2,120.0,300.0,20.5,2.0,,0.0000
cme-ab,1k,plain recvmmsg,2000,1000,2000,0,0,-,40.1,80.2,110.0,250.0,18.5,2.0,,
cme-ab,10k,library,20000,9990,20000,0,0,0,45.1,85.2,120.0,300.0,6.5,2.0,,0.0000
cme-ab,10k,plain recvmmsg,20000,9990,20000,0,0,-,35.1,75.2,110.0,250.0,5.5,2.0,,
ice-1,1k,library,2000,1000,2000,0,0,0,60.1,95.2,120.0,300.0,22.5,2.0,,0.0000
ice-1,1k,plain recv,2000,1000,2000,0,0,-,70.1,99.2,110.0,250.0,25.5,2.0,,
ice-1,hole,library,15000,10000,5000,10000,0,1,45.1,85.2,120.0,300.0,6.5,2.0,,
CSV
cat > "$work/scale.csv" <<'CSV'
name,iterations,real_time,cpu_time,time_unit,bytes_per_second,items_per_second,label,error_occurred,error_message
"ProjectScale/Hot/1",100,10,10,ns,,5e+07,,,
"ProjectScale/Hot/1000",100,12,12,ns,,4e+07,,,
"FlatScale/Hot/1",100,8,8,ns,,6e+07,,,
"FlatScale/Hot/1000",100,9,9,ns,,5.5e+07,,,
CSV
cat > "$work/replay.csv" <<'CSV'
name,iterations,real_time,cpu_time,time_unit,bytes_per_second,items_per_second,label,error_occurred,error_message
"BM_Replay/gzip:0/process_time",3,100,100,ms,,3e+06,,,
"BM_Replay/gzip:1/process_time",3,100,100,ms,,2e+06,,,
"BM_IceReplay/gzip:0/debugLines:1/process_time",3,100,100,ms,,1e+06,,,
"ReplayGzipLogAtFullSpeed/200000/0/real_time",3,100,100,ms,,1e+06,,,
CSV
cat > "$work/scale-live.csv" <<'CSV'
config,step,receiver,sent,sent_per_s,received,missing,kernel_drops,warnings,p50_us,p99_us,p999_us,max_us,cpu_us_per_packet,stall_ms,idle_cpu_percent,allocations_per_packet
cme-ab,idle,library,,,,,,,,,,,,,0.5,
cme-ab,2k,library,2000,2000,2000,0,0,0,50.1,90.2,120.0,300.0,20.5,2.0,,0.0000
cme-ab,2k,plain recvmmsg,2000,2000,2000,0,0,-,40.1,80.2,110.0,250.0,18.5,2.0,,
cme-ab-4/even,2k,library,2000,2000,2000,0,0,0,55.1,95.2,120.0,300.0,22.5,2.0,,0.0000
cme-ab-4/one,2k,library,2000,2000,2000,0,0,0,52.1,92.2,120.0,300.0,21.5,2.0,,0.0000
cme-ab-4/even/w4,2k,library,2000,2000,2000,0,0,0,65.1,105.2,120.0,300.0,32.5,2.0,,0.0000
ice-1,2k,library,2000,2000,2000,0,0,0,60.1,95.2,120.0,300.0,22.5,2.0,,0.0000
ice-4/even,2k,library,2000,2000,2000,0,0,0,62.1,97.2,120.0,300.0,23.5,2.0,,0.0000
CSV
failed=0
check() {
  local file=$1; shift
  if ! grep -q "<svg" "$file"; then echo "FAIL: $file is no SVG"; failed=1; return; fi
  for text in "$@"; do
    grep -qF -- "$text" "$file" || { echo "FAIL: $file does not show '$text'"; failed=1; }
  done
}
"$source_root/scripts/plot-bench" live "$work/live.csv" "$work/live.svg"
check "$work/live.svg" "cme-ab: latency send to receiver" "cme-ab: receive CPU per packet" "ice-1: latency" \
  "library p50" "plain recvmmsg p99" "plain recv p50"
# The hole and idle rows are no points of the rate panels: no third configuration.
if grep -qF "hole" "$work/live.svg"; then echo "FAIL: live.svg draws a hole row"; failed=1; fi
# The x axis spans the rates reached (1k to 10k): no x tic (centred under
# the axis, as the y tics are not) at 100.
if grep -A1 -F 'text-anchor="middle"' "$work/live.svg" | grep -qF "<text> 100</text>"; then
  echo "FAIL: live.svg's x axis starts at 100"; failed=1
fi
# Beside each SVG, the same picture as PNG.
png() { [ "$(head -c 4 "${1%.svg}.png" 2>/dev/null | tail -c 3)" = PNG ] || { echo "FAIL: no PNG beside $1"; failed=1; }; }
png "$work/live.svg"
# The many-channel run: a panel per library and measure, channels on the x axis.
"$source_root/scripts/plot-bench" live-scale "$work/scale-live.csv" "$work/scale.svg"
check "$work/scale.svg" "CME: p50 latency" "ICE: p99 latency" "CME: receive CPU per packet" "CME: idle CPU" \
  "channels (A and B each)" "multicast groups"
png "$work/scale.svg"
"$source_root/scripts/plot-bench" gbench "$work/gbench.svg" "CmeScaleBench=$work/scale.csv" "Replay=$work/replay.csv"
check "$work/gbench.svg" "ns per item" "ProjectScale/Hot" "FlatScale/Hot" "items per second" "gzip log" \
  "plain log, with debug lines" "200000 packets, random datagrams"
# Bars carry the setting in words, not the benchmark's raw name.
if grep -qF "gzip:1" "$work/gbench.svg"; then echo "FAIL: gbench.svg labels a bar with a raw name"; failed=1; fi
png "$work/gbench.svg"
# A bad input is refused with a reason, and no picture.
if "$source_root/scripts/plot-bench" live "$work/none.csv" "$work/none.svg" 2> "$work/err.txt"; then
  echo "FAIL: a missing CSV was accepted"; failed=1
fi
grep -qF "cannot read" "$work/err.txt" || { echo "FAIL: no reason given for a missing CSV"; failed=1; }
if [ "$failed" = 0 ]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; fi
exit $failed
