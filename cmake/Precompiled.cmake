# The tests' precompiled header (cmake/precompiled/tests.h: GoogleTest, GoogleMock, the
# standard library), made once and reused by every test executable and the test support
# library (target_precompile_headers REUSE_FROM). A target that reuses it compiles with the
# same options as its owner; GCC ignores a header made with other options and says so
# (-Winvalid-pch), so a mismatch shows as a warning, never as a wrong build.
#
# The product libraries have none: measured on this tree, a shared header of the standard
# library saved little or nothing per source (GCC 12 spends about as long loading a
# precompiled header as parsing these headers), and over one GCC reports -Warray-bounds
# from inlined standard-library code that it keeps quiet about without one.
#
# The test sources also compile at -Og (with the build's debug information): their own code needs
# no speed (the product code under test comes from the libraries, built as the build type
# says), and for a test source the optimiser at -O2 costs more than all else together. At
# -Og GCC 12's -Wmaybe-uninitialized guesses wrong inside libstdc++'s own headers
# (std::stop_source's constructor), so the test sources go without it; the product keeps it.
set(MORVANTEL_PCH_DIR ${PROJECT_SOURCE_DIR}/cmake/precompiled)
set(optimized $<CONFIG:RelWithDebInfo,Release,MinSizeRel>)
set(MORVANTEL_TEST_OPTIMIZATION
    $<${optimized}:-Og> $<$<AND:${optimized},$<CXX_COMPILER_ID:GNU>>:-Wno-maybe-uninitialized>)

# The owner of the header: a target with no code of its own, made before every target that
# reuses the header.
add_library(morvantel_test_pch OBJECT ${MORVANTEL_PCH_DIR}/anchor.cpp)
target_precompile_headers(morvantel_test_pch PRIVATE ${MORVANTEL_PCH_DIR}/tests.h)
target_link_libraries(morvantel_test_pch PRIVATE GTest::gtest GTest::gmock)
target_compile_options(morvantel_test_pch PRIVATE ${MORVANTEL_TEST_OPTIMIZATION})

# A test executable or test library: the tests' optimisation level and precompiled header.
function(morvantel_use_test_pch target)
  target_compile_options(${target} PRIVATE ${MORVANTEL_TEST_OPTIMIZATION})
  target_precompile_headers(${target} REUSE_FROM morvantel_test_pch)
endfunction()
