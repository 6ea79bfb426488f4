# Native against R benchmark: per model the median wall time of a native fit (engine alone and a
# whole stored fit through the fitting run) against a whole R-road fit, a stored batch of
# 7 models × 100 treatments, the peak memory, and the fit-quality studies (a treatment's seven
# models with the defaults, starts, bootstrap coverage). `native_bench --no-r` skips the R road,
# `--no-studies` the studies.
add_executable(native_bench ${CMAKE_CURRENT_LIST_DIR}/native_bench.cpp)
target_link_libraries(native_bench PRIVATE fitting tarno_testutil)
# The fit-quality studies share their fixtures with the engine's tests.
target_include_directories(native_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/engine)
