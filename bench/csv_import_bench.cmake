# TARNO's CSV loader against the sqlite3 shell's .import on 100,000 lines of 20 columns.
add_executable(csv_import_bench ${CMAKE_CURRENT_LIST_DIR}/csv_import_bench.cpp)
target_link_libraries(csv_import_bench PRIVATE data)
