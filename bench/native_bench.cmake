# Native against R benchmark on copies of one database of 100 synthetic treatments: the plain fit
# (FitOptions::asTheScript(), the fit the R road makes) and the defaults side by side, per model
# the engine alone and a whole stored fit through the fitting run, the R road's fit through the
# same run, a stored batch of 7 models × 100 treatments with each option set, the ratio of an
# R-road fit to a stored plain fit, the peak memory, and the fit-quality studies (a treatment's
# seven models with the defaults, starts, bootstrap coverage). `native_bench --no-r` skips the R
# road, `--no-studies` the studies, `--batch-only` the per-model table.
add_executable(native_bench ${CMAKE_CURRENT_LIST_DIR}/native_bench.cpp)
target_link_libraries(native_bench PRIVATE fitting tarno_testutil)
# The fit-quality studies share their fixtures with the engine's tests.
target_include_directories(native_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/engine)
