#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test in the release and
# the asan (AddressSanitizer + UndefinedBehaviorSanitizer) builds.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps

jobs=$(nproc)
for preset in release asan; do
  echo "== $preset ==" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
