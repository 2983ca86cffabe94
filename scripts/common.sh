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
