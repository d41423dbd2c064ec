# Precompiled headers, one per kind of source and shared by every target of that kind
# (target_precompile_headers REUSE_FROM): the tests' (cmake/precompiled/tests.h: GoogleTest,
# GoogleMock, the standard library) and the product libraries' (cmake/precompiled/product.h).
# A target that reuses one compiles with the same options as its owner; GCC ignores a
# header made with other options and says so (-Winvalid-pch), so a mismatch shows as a
# warning, never as a wrong build.
#
# The test sources also compile at -Og, with full debug information: their own code needs
# no speed (the product code under test comes from the libraries, built as the build type
# says), and for a test source the optimiser at -O2 costs more than all else together.
set(MORVANTEL_PCH_DIR ${PROJECT_SOURCE_DIR}/cmake/precompiled)
set(MORVANTEL_TEST_OPTIMIZATION $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-Og>)

# A target that only carries the precompiled header for others to reuse; the libraries
# given bring the include folders and definitions the header needs.
function(morvantel_pch_owner target header)
  add_library(${target} OBJECT ${MORVANTEL_PCH_DIR}/anchor.cpp)
  target_precompile_headers(${target} PRIVATE ${header})
  target_link_libraries(${target} PRIVATE ${ARGN})
endfunction()

morvantel_pch_owner(morvantel_product_pch ${MORVANTEL_PCH_DIR}/product.h)
morvantel_pch_owner(morvantel_test_pch ${MORVANTEL_PCH_DIR}/tests.h GTest::gtest GTest::gmock)
target_compile_options(morvantel_test_pch PRIVATE ${MORVANTEL_TEST_OPTIMIZATION})

# A product library compiles over the product's precompiled header.
function(morvantel_use_product_pch target)
  target_precompile_headers(${target} REUSE_FROM morvantel_product_pch)
endfunction()

# A test executable or test library: the tests' optimisation level and precompiled header.
function(morvantel_use_test_pch target)
  target_compile_options(${target} PRIVATE ${MORVANTEL_TEST_OPTIMIZATION})
  target_precompile_headers(${target} REUSE_FROM morvantel_test_pch)
endfunction()
