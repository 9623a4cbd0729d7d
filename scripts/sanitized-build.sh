# Sourced by scripts/fuzz and scripts/sanitize: configures the clang build that both use (build-fuzz by default).
# The engine is compiled there once, instrumented for coverage and checked by the address and undefined-behaviour
# sanitizers; the fuzz targets and the engine's sanitized decoder and pipeline tests are built in it. Only what a
# script asks for is built; the tests, benchmarks and tools of the test build are not configured.
# QUORVANE_UNITY_BUILD=ON compiles each target's sources in batches (scripts/test asks for it).
# QUORVANE_DEBUG_INFO picks the debug information (-g by default; scripts/test asks for line tables only). It is
# optimised at -O1, the usual level under the sanitizers: faster to compile than -O2, and the reports stay exact.

sanitized_build_dir() {
    echo "${QUORVANE_FUZZ_BUILD_DIR:-$root/build-fuzz}"
}

configure_sanitized_build() {
    local debug="${QUORVANE_DEBUG_INFO:--g}"
    CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 $debug -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 $debug -DNDEBUG" \
        -DQUORVANE_BUILD_FUZZ=ON -DQUORVANE_BUILD_TESTS=OFF -DQUORVANE_BUILD_BENCH=OFF \
        -DQUORVANE_UNITY_BUILD="${QUORVANE_UNITY_BUILD:-OFF}" >/dev/null
}
