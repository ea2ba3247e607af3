#!/usr/bin/env bash
# Install what is missing, build, and start Orlix with the given arguments.
set -euo pipefail
source "$(dirname "$0")/scripts/setup.sh"
orlix_install_packages
orlix_build --target orlix >&2
exec "$ORLIX_BUILD/orlix" "$@"
