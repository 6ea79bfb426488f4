# Fit benchmark, the R road alone: per model the median wall time of one whole fit in a fitting
# run on the R engine, without any window (child process, R start, package load, fit, writes),
# and the CPU time of TARNO and of R during the batch.
add_executable(fit_bench ${CMAKE_CURRENT_LIST_DIR}/fit_bench.cpp)
target_link_libraries(fit_bench PRIVATE fitting tarno_testutil)
