# Stored fits through the command line, process start included: tarno-cli fit on 100, 1,000 and
# 14,286 synthetic treatments × 7 models (the last 100,000 fits), plain and with the defaults,
# with each run's peak memory, against the R road per fit. `store_bench --no-r` skips the R road,
# `--no-large` the 1,000 and 14,286 treatments, `--long` adds the defaults on 10,000 treatments,
# `--make DB N` only writes a database of N treatments.
add_executable(store_bench ${CMAKE_CURRENT_LIST_DIR}/store_bench.cpp)
target_link_libraries(store_bench PRIVATE db core tarno_testutil engine)
target_compile_definitions(store_bench PRIVATE TARNO_CLI="$<TARGET_FILE:tarno-cli>")
add_dependencies(store_bench tarno-cli)
