#!/usr/bin/env bash
# Build everything with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan (or $ORLIX_BUILD) and run the whole test suite there. The
# sanitizer options come with the tests (cmake/Sanitize.cmake).
set -euo pipefail
export ORLIX_BUILD="${ORLIX_BUILD:-$(cd "$(dirname "$0")/.." && pwd)/build-asan}"
source "$(dirname "$0")/setup.sh"
orlix_install_packages
start=$(date +%s)
# -O1 with line tables only: reports still name files and lines, and the
# build costs far less than with full debug information
cmake -S "$ORLIX_ROOT" -B "$ORLIX_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -DORLIX_SANITIZE=ON
orlix_build
built=$(date +%s)
echo "Sanitized build took $((built - start)) s"
cd "$ORLIX_BUILD"
ctest --output-on-failure -j "$(nproc 2>/dev/null || echo 2)" "$@"
echo "Sanitized tests took $(($(date +%s) - built)) s"
