#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test in the release and
# the asan (AddressSanitizer + UndefinedBehaviorSanitizer) builds.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps
scripts/check-layers

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
for preset in release asan; do
  echo "== $preset ==" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  if [ "$preset" = asan ]; then
    # The sanitizers make the large runs several times slower; the release
    # pass runs them at full size.
    export KESTREL_E2E_GAMES=20000 KESTREL_E2E_PLAYERS=2000
    export KESTREL_PPM_BLOB_BYTES=300000 KESTREL_MU_TXNS=6
    # Injected faults: every 5th failing operation (each errno and pass still met).
    export KESTREL_FAULT_STRIDE=5
  fi
  ctest --preset "$preset" -j "$jobs"
done
