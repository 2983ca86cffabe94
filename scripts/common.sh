# Sourced by the build scripts.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

# ccache speeds up rebuilds where it is installed; nothing needs it. Set
# empty otherwise, so that a build folder does not keep a launcher that is gone.
launcher=
if command -v ccache >/dev/null 2>&1; then
  launcher=ccache
fi

configure_and_build() {
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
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
