#!/usr/bin/env bash
# Installs what is missing, builds Kestrel, and shows it working on a sample
# database: creates an empty table-engine database and prints what is in it.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target kestrel-cli

cli=build/release/tools/kestrel-cli
sample=build/release/sample.rbp
"$cli" create "$sample"
"$cli" info "$sample"
