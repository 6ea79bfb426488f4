# Native engine benchmark: per model the median wall time of one fit, a batch of 7 models × 100
# treatments on all cores and on one, and the peak memory.
add_executable(engine_bench ${CMAKE_CURRENT_LIST_DIR}/engine_bench.cpp)
target_link_libraries(engine_bench PRIVATE engine)
set_target_properties(engine_bench PROPERTIES AUTOMOC OFF)
