#!/usr/bin/env bash
# Every user-facing script answers --help and -h with its text and changes
# nothing: each runs from a copy of scripts/ and .ci/ in an empty tree, with
# the programs an install, a build or a run would call (apt-get, sudo,
# dpkg-query, cmake, ctest, ninja, unshare, valgrind, gnuplot, taskset)
# replaced by stubs that leave a mark; no mark and no new file may appear,
# and the text must name what the script's own flags and outputs are.
set -euo pipefail
source_root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree" "$work/stubs"
cp -r "$source_root/scripts" "$source_root/.ci" "$work/tree/"
for program in apt-get sudo dpkg-query cmake ctest ninja unshare valgrind gnuplot taskset; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/called"\nexit 1\n' "$program" "$work" > "$work/stubs/$program"
  chmod +x "$work/stubs/$program"
done
before=$(cd "$work/tree" && find . | sort)

# Per script, words its help must hold (its flags and what it leaves where).
cases=(
  "scripts/build|build/release/lib|build/release/install|build/samples|install-deps"
  "scripts/test|--build-only|--run-only|--clang|--fuzz|build/test|build/clang|build/fuzz|every 20 s|install-deps"
  "scripts/bench|--plot|build/release/bench|build/bench-clang|install-deps"
  "scripts/bench-live|--lib|--no-build|--scale|--plot|--beside|--csv|build/release"
  "scripts/callgrind|walk|manager|realtime|scale|ice-scale|lock|live|--no-build|temporary folder"
  "scripts/replay-rates|BUILD_DIR|ROUNDS|CPU|writes nothing"
  "scripts/install-deps|apt-get|sudo|Packages:|libgtest-dev"
  "scripts/check-exports|LIBRARY|HEADER_LIST|INCLUDE_DIR|exits 1"
  "scripts/plot-bench|live|live-scale|gbench|FILE.png"
  ".ci/run|scripts/test --build-only|scripts/test --run-only|scripts/test --clang|build/test|build/clang"
)
passed=0
failed=0
for c in "${cases[@]}"; do
  IFS='|' read -r -a words <<< "$c"
  script=${words[0]}
  for flag in --help -h; do
    name="$script $flag"
    ok=1
    rm -f "$work/called"
    if ! (cd "$work/tree" && PATH="$work/stubs:$PATH" "./$script" "$flag") > "$work/out" 2> "$work/err"; then
      echo "FAIL: $name exited non-zero: $(head -3 "$work/err")"
      ok=0
    fi
    if [ -s "$work/err" ]; then
      echo "FAIL: $name wrote to stderr: $(head -3 "$work/err")"
      ok=0
    fi
    if [ -e "$work/called" ]; then
      echo "FAIL: $name ran $(head -3 "$work/called")"
      ok=0
    fi
    for word in "--help" "${words[@]:1}"; do
      if ! grep -qF -- "$word" "$work/out"; then
        echo "FAIL: $name does not mention '$word'"
        ok=0
      fi
    done
    if [ "$(cd "$work/tree" && find . | sort)" != "$before" ]; then
      echo "FAIL: $name changed the tree"
      ok=0
    fi
    if [ "$ok" = 1 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  done
done

# The check of the check: a script that starts to work on --help is caught.
cat > "$work/tree/scripts/planted" <<'EOF'
#!/usr/bin/env bash
# A script that builds whatever it is given.
set -euo pipefail
cmake --build build
EOF
chmod +x "$work/tree/scripts/planted"
rm -f "$work/called"
(cd "$work/tree" && PATH="$work/stubs:$PATH" scripts/planted --help) > /dev/null 2>&1 || true
if [ -e "$work/called" ]; then
  passed=$((passed + 1))
else
  echo "FAIL: the stubs did not see the planted script's cmake"
  failed=$((failed + 1))
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
