#!/usr/bin/env bash
# Installs missing packages, then configures and builds the release build in
# build/ (every program and test).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)"
