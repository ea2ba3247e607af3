#!/usr/bin/env bash
# Install what is missing, build everything and run the whole test suite.
set -euo pipefail
source "$(dirname "$0")/scripts/setup.sh"
orlix_install_packages
start=$(date +%s)
orlix_build
built=$(date +%s)
echo "Build took $((built - start)) s"
cd "$ORLIX_BUILD"
exec ctest --output-on-failure -j "$(nproc 2>/dev/null || echo 2)" "$@"
