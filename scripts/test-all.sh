#!/usr/bin/env bash
# Installs the packages, then builds and runs the whole test suite: the optimised build,
# the AddressSanitizer+UBSan build, and the threaded tests under ThreadSanitizer. After the
# optimised build, tests/outside/check-install.sh installs it into a temporary prefix, builds
# and runs outside programs against that tree, and builds and checks the Debian package (in CI,
# as root on a throwaway machine, it also installs the package with dpkg -i).
# A failing test or any sanitizer report fails the run.
# Usage: scripts/test-all.sh [--no-install] [--werror] [preset ...]
#   --no-install  skip the package installation
#   --werror      build with warnings as errors (-DZKR_WERROR=ON), as CI does
#   presets       default: default asan tsan
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
install=1
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --no-install) install=0; shift ;;
    --werror) extra+=(-DZKR_WERROR=ON); shift ;;
    *) break ;;
  esac
done
[ "$install" = 1 ] && scripts/install-packages.sh
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default asan tsan)
jobs=$(nproc)
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:halt_on_error=1:detect_odr_violation=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
for p in "${presets[@]}"; do
  echo "=== build: $p"
  cmake --preset "$p" "${extra[@]}" >/dev/null
  cmake --build --preset "$p" -j "$jobs"
  echo "=== test: $p"
  ctest --preset "$p" -j "$jobs"
  if [ "$p" = default ]; then
    echo "=== install: $p"
    install_args=()
    [ "${CI:-}" = "true" ] && [ "$(id -u)" -eq 0 ] && install_args=(--dpkg-install)
    tests/outside/check-install.sh "${install_args[@]}" build/default
  fi
done
