#!/bin/sh
# Builds nadri instrumented for AFL++ with AddressSanitizer and UBSan into
# ${1:-build-afl} (outside the normal build; run from the repository root).
set -e
B=${1:-build-afl}
# float-cast-overflow is undefined behaviour too, but not in -fsanitize=undefined.
CC=afl-clang-fast CXX=afl-clang-fast++ CXXFLAGS="-fsanitize=float-cast-overflow -fno-sanitize-recover=float-cast-overflow" \
  cmake -S . -B "$B" -DBUILD_TESTING=OFF \
  -DNADRI_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$B" -j4 --target nadri
