# Native against R benchmark: per model the median wall time of a native fit (engine alone and a
# whole stored fit through the fitting run) against a whole R-road fit, a stored batch of
# 7 models × 100 treatments, and the peak memory. `native_bench --no-r` skips the R road.
add_executable(native_bench ${CMAKE_CURRENT_LIST_DIR}/native_bench.cpp)
target_link_libraries(native_bench PRIVATE fitting tarno_testutil)
