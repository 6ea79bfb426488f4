# The fuzz build: with TARNO_FUZZ on, every layer is compiled for libFuzzer with the address and
# undefined-behaviour sanitizers, so that a fault deep in the reader or the engine is caught
# where it happens. libFuzzer comes with clang only, hence a build directory of its own:
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -DTARNO_FUZZ=ON
option(TARNO_FUZZ "Build the libFuzzer targets of fuzz/ with the sanitizers (clang only)" OFF)
if(TARNO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TARNO_FUZZ needs clang, which brings libFuzzer; configure a build "
                        "directory of its own with CC=clang CXX=clang++")
  endif()
  # -O1 keeps the runs fast and the reports readable; undefined behaviour stops the run, so
  # that libFuzzer keeps the input that caused it.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -O1)
  add_link_options(-fsanitize=address,undefined)
  # Line tables are all a sanitizer's report needs (file and line of every frame); full debug
  # information makes the Eigen code of the engine compile and link far slower.
  set(CMAKE_CXX_FLAGS_DEBUG "-gline-tables-only")
endif()
