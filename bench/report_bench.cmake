# Experiment report benchmark: 100 synthetic treatments (series simulated by the engine) fitted
# with all seven models by tarno-cli, then the report written in process (reading and drawing
# timed apart) and by `tarno-cli report`.
add_executable(report_bench ${CMAKE_CURRENT_LIST_DIR}/report_bench.cpp)
target_link_libraries(report_bench PRIVATE results engine tarno_testutil)
add_dependencies(report_bench tarno-cli)
target_compile_definitions(report_bench PRIVATE TARNO_CLI="$<TARGET_FILE:tarno-cli>")
