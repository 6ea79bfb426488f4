# Outputs of stored results benchmark: 100 synthetic treatments fitted by tarno-cli, repeated by
# SQL copying into 1,000 and 10,000; `tarno-cli results` (json, csv, table) and `tarno-cli report`
# run as children, with their wall time and peak memory.
add_executable(report_bench ${CMAKE_CURRENT_LIST_DIR}/report_bench.cpp)
target_link_libraries(report_bench PRIVATE results engine tarno_testutil)
add_dependencies(report_bench tarno-cli)
target_compile_definitions(report_bench PRIVATE TARNO_CLI="$<TARGET_FILE:tarno-cli>")
