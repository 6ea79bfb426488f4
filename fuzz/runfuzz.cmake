# Configures a clang build with TARNO_FUZZ in BUILD_DIR, builds the fuzz TARGETS there and runs
# their fixed-count tests. Run by the ordinary build's test fuzz_targets:
#   cmake -DSOURCE_DIR=.. -DBUILD_DIR=.. -DCLANG=clang -DCLANGXX=clang++ [-DCCACHE=ccache]
#         -DTARGETS="fuzz_csvimport;fuzz_enginefit" -P runfuzz.cmake
foreach(var SOURCE_DIR BUILD_DIR CLANG CLANGXX TARGETS)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "runfuzz.cmake: ${var} is not set")
  endif()
endforeach()

set(configure ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} -DCMAKE_BUILD_TYPE=Debug
              -DTARNO_FUZZ=ON -DCMAKE_C_COMPILER=${CLANG} -DCMAKE_CXX_COMPILER=${CLANGXX})
if(CCACHE)
  list(APPEND configure -DCMAKE_CXX_COMPILER_LAUNCHER=${CCACHE})
endif()
cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)

function(run step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "fuzz build: ${step} failed (${result})")
  endif()
endfunction()

# Configured once: the build step configures again by itself when a CMakeLists.txt changed.
if(NOT EXISTS ${BUILD_DIR}/CMakeCache.txt)
  run(configure ${configure})
endif()
run(build ${CMAKE_COMMAND} --build ${BUILD_DIR} -j${cores} --target ${TARGETS})
run(runs ${CMAKE_CTEST_COMMAND} --test-dir ${BUILD_DIR} -L fuzz --output-on-failure)
