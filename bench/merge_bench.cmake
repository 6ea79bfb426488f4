# The merge of a run's parts through the command line: two parts of 7,000 plain fits each, their
# fitting time against the merge's, and a merge of 70,000 pairs with its peak memory.
# `merge_bench --no-large` skips the 70,000 pairs.
add_executable(merge_bench ${CMAKE_CURRENT_LIST_DIR}/merge_bench.cpp)
target_link_libraries(merge_bench PRIVATE db core tarno_testutil engine)
target_compile_definitions(merge_bench PRIVATE TARNO_CLI="$<TARGET_FILE:tarno-cli>")
add_dependencies(merge_bench tarno-cli)
