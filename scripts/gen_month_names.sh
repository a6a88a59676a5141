#!/usr/bin/env bash
# Regenerates pkgs/xoqcore/display/month_names.cpp from ICU's CLDR data (libicu-dev).
set -euo pipefail
cd "$(dirname "$0")/.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
g++ -std=c++20 -O1 -o "$tmp/gen" scripts/gen_month_names.cpp $(pkg-config --cflags --libs icu-i18n icu-uc)
"$tmp/gen" > "$tmp/month_names.cpp"
mv "$tmp/month_names.cpp" pkgs/xoqcore/display/month_names.cpp
echo "wrote pkgs/xoqcore/display/month_names.cpp"
