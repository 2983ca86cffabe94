# Sourced by the build scripts (source "$(dirname "$0")/common.sh") and
# written for bash; it is not a command. Run on its own, or read by another
# shell, it says so and stops with 2 (the test is plain sh, so that it holds
# under whichever shell reads the file).
if [ -z "${BASH_VERSION:-}" ] || ! (return 0 2>/dev/null); then
  echo "scripts/common.sh is sourced by the other scripts (bash), not run on its own: nothing done" >&2
  return 2 2>/dev/null || exit 2
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

# ccache speeds up rebuilds where it is installed; nothing needs it. Set
# empty otherwise, so that a build folder does not keep a launcher that is gone.
launcher=
if command -v ccache >/dev/null 2>&1; then
  launcher=ccache
fi

# Passes a command's output through line by line, so that a long step never
# looks like a hang: when nothing was printed for $progress_every seconds it
# prints a line of its own, how long the step has run and, for ctest output,
# which tests run and for how long. ctest's start and result lines get the
# time since the step began in front ("[ 3:05]"); every other line passes
# as it came. A filter: use it as `cmd 2>&1 | show_progress "ctest"`.
progress_every=20
show_progress() {
  local what=$1 start=$EPOCHSECONDS last=$EPOCHSECONDS line= part= wait now
  declare -A started=()
  local -a order=()
  progress_stamp() { local s=$(( EPOCHSECONDS - start )); printf '[%2d:%02d]' $(( s / 60 )) $(( s % 60 )); }
  while :; do
    wait=$(( progress_every - (EPOCHSECONDS - last) ))
    (( wait < 1 )) && wait=1
    if IFS= read -r -t "$wait" part; then
      line+=$part
    elif (( $? > 128 )); then
      # Timed out: keep what came of a line that is not finished yet.
      line+=$part
      now=$EPOCHSECONDS
      if (( now - last >= progress_every )); then
        local running= name
        for name in "${order[@]}"; do
          [ -n "${started[$name]:-}" ] || continue
          running+="${running:+, }$name ($(( (now - started[$name]) / 60 ))m$(printf '%02d' $(( (now - started[$name]) % 60 )))s)"
        done
        if [ -n "$running" ]; then
          echo "$(progress_stamp) $what: running $running"
        else
          echo "$(progress_stamp) $what: still running, nothing printed for $(( now - last )) s"
        fi
        last=$now
      fi
      continue
    else
      [ -n "$line$part" ] && printf '%s\n' "$line$part"
      break
    fi
    last=$EPOCHSECONDS
    if [[ "$line" =~ ^\ *Start\ +[0-9]+:\ (.*)$ ]]; then
      started[${BASH_REMATCH[1]}]=$EPOCHSECONDS
      order+=("${BASH_REMATCH[1]}")
      line="$(progress_stamp) $line"
    elif [[ "$line" =~ ^\ *[0-9]+/[0-9]+\ Test\ +#[0-9]+:\ ([^ ]+)\ \.* ]]; then
      unset "started[${BASH_REMATCH[1]}]"
      line="$(progress_stamp) $line"
    fi
    printf '%s\n' "$line"
    line=
  done
}

configure_and_build() {
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" 2>&1 | show_progress "build of ${dir#"$root/"}"
}

# scripts/build's Release tree, where the benchmark scripts build as well:
# one configuration, so that a benchmark reuses the areas scripts/build
# compiled and compiles only its own sources.
release_dir="$root/build/release"
configure_release() {
  cmake -S "$root" -B "$release_dir" -G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" \
    -DCMAKE_BUILD_TYPE=Release -DQUARN_TESTS=OFF "$@" >/dev/null
}

# Builds only the given benchmark programs (and what they link) in the
# Release tree; their binaries land in $release_dir/bench.
build_bench_targets() {
  configure_release -DQUARN_BENCH=ON
  cmake --build "$release_dir" -j "$jobs" --target "$@"
}
