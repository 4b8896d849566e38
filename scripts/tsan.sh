#!/usr/bin/env bash
# Runs the engine's multi-threaded tests under ThreadSanitizer. GCC's libgomp is invisible to
# ThreadSanitizer, so this build uses clang with LLVM's OpenMP runtime and its Archer tool,
# which tells ThreadSanitizer about OpenMP's synchronisation.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh" clang libomp-dev
archer=$(ls /usr/lib/llvm-*/lib/libarcher.so | sort -V | tail -n 1)
CC=clang CXX=clang++ bash "$root/scripts/build.sh" "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELTO_TSAN=ON
OMP_TOOL_LIBRARIES="$archer" TSAN_OPTIONS="halt_on_error=1 ignore_noninstrumented_modules=1" \
  "$root/build-tsan/tests/quelto_unit_tests" \
  --gtest_filter='MeshContains.SeveralThreads*:ComputeSubdomain.SeveralThreads*:ComputeSubdomain.EveryPlane*:TensorPlaneWriter*:ConformalMetalRegion.FourThreads*:EdgeSingularityRegion.FourThreads*:Painting.EveryPoint*'
# Apart: the parse in pieces. The meshes the tests above build are built by the team of the
# main thread; the test that builds them on threads of its own, which then end, is left out:
# LLVM's runtime fails an assertion on it (GCC's, which the module uses, does not).
OMP_TOOL_LIBRARIES="$archer" TSAN_OPTIONS="halt_on_error=1 ignore_noninstrumented_modules=1" \
  "$root/build-tsan/tests/quelto_unit_tests" --gtest_filter='ParallelParse.*'
