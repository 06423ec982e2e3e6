#!/usr/bin/env bash
# Configures and builds one variant into build/<variant>:
#   plain   g++, warnings are errors
#   asan    g++ with AddressSanitizer and UndefinedBehaviorSanitizer
#   tsan    g++ with ThreadSanitizer (only the threaded test programs are built)
#   tsa     clang with -Wthread-safety, warnings are errors (the lock annotations)
#   fuzz    clang libFuzzer targets of tests/fuzz with ASan + UBSan (only those are built)
set -euo pipefail
cd "$(dirname "$0")/.."

variant=${1:-plain}
dir=build/$variant
args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
case "$variant" in
  plain) args+=(-DCMAKE_CXX_COMPILER=g++ -DKVT_WERROR=ON) ;;
  asan)  args+=(-DCMAKE_CXX_COMPILER=g++ -DKVT_SANITIZE=address -DKVT_BENCHMARKS=OFF) ;;
  tsan)  args+=(-DCMAKE_CXX_COMPILER=g++ -DKVT_SANITIZE=thread -DKVT_BENCHMARKS=OFF) ;;
  tsa)   args+=(-DCMAKE_CXX_COMPILER=clang++ -DKVT_THREAD_SAFETY=ON -DKVT_WERROR=ON) ;;
  fuzz)  args+=(-DCMAKE_CXX_COMPILER=clang++ -DKVT_FUZZ=ON -DKVT_BENCHMARKS=OFF) ;;
  *) echo "unknown variant: $variant (plain, asan, tsan, tsa, fuzz)" >&2; exit 2 ;;
esac

cmake -S . -B "$dir" "${args[@]}" >/dev/null
if [ "$variant" = fuzz ]; then
  cmake --build "$dir" --parallel "$(nproc)" --target fuzz_targets
elif [ "$variant" = tsan ]; then
  # ThreadSanitizer runs only the threaded tests: build just their programs.
  mapfile -t threaded < <(ninja -C "$dir" -t targets all | sed -n 's/^\([A-Za-z0-9_]*_threaded_tests\): .*/\1/p' | sort -u)
  cmake --build "$dir" --parallel "$(nproc)" --target "${threaded[@]}"
else
  cmake --build "$dir" --parallel "$(nproc)"
fi
