# Start-up benchmark: from the launch of a process to the main window on screen, and to the end
# of the R package check, through the program's own start routine.
add_executable(startup_bench ${CMAKE_CURRENT_LIST_DIR}/startup_bench.cpp)
target_link_libraries(startup_bench PRIVATE app)
