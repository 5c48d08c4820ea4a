#!/usr/bin/env bash
# Formats every C++ file of the project in place.
cd "$(dirname "$0")/.." && find src tests sim bench fuzz -name '*.cpp' -o -name '*.h' 2>/dev/null | xargs clang-format -i
