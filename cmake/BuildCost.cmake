# What a build costs: debug information, unity batches and the linker.
#
# Debug information: line tables only (-g1) in the default build and the address build.
# Nothing here reads variables in a debugger, and line tables are all that a sanitizer
# report or a crash's backtrace needs to name a source line; full -g makes the objects
# three to six times the size and costs about a quarter of a source's compile time. The
# thread and fuzz builds, made for a developer to dig into a report, keep full -g; so does
# a Debug build and any build given MORVANTEL_FULL_DEBUG_INFO=ON.
option(MORVANTEL_FULL_DEBUG_INFO "Full debug information (-g) in the default and address builds"
       OFF)
if(NOT MORVANTEL_FULL_DEBUG_INFO AND MORVANTEL_SANITIZE MATCHES "^(|address)$"
   AND NOT MORVANTEL_FUZZ)
  add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)
endif()

# Unity batches: the sources of a target compile several to a translation unit, so that
# the headers they share (GoogleTest, the standard library, the project's own) are parsed
# and their templates instantiated once per batch instead of once per source. Most of a
# source's compile time here is spent in exactly that. MORVANTEL_UNITY=OFF compiles every
# source on its own (to check that each one includes what it uses).
option(MORVANTEL_UNITY "Compile the sources of a target in unity batches" ON)
set(MORVANTEL_UNITY_BATCH 8 CACHE STRING "Sources per unity batch")
if(MORVANTEL_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${MORVANTEL_UNITY_BATCH})
endif()

# Sources that compile on their own in a unity build: test_ca.cpp, where a type with
# linkage holds one of its anonymous types, which GCC warns about in any file but the main
# one. A source that fails to compile, or warns, only in a unity build belongs here; a
# file-local name (anonymous namespace) that clashes with a neighbour's does not: it gets a
# name of its own (tests/structure checks that no target defines one twice).
set(MORVANTEL_UNITY_ALONE
    tests/support/test_ca.cpp)

# Marks the sources of MORVANTEL_UNITY_ALONE in every target defined below the folder.
function(morvantel_unity_alone dir)
  list(TRANSFORM MORVANTEL_UNITY_ALONE PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE alone)
  morvantel_targets_below(${dir} targets)
  foreach(target ${targets})
    get_target_property(sources ${target} SOURCES)
    get_target_property(target_dir ${target} SOURCE_DIR)
    foreach(source ${sources})
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${target_dir} OUTPUT_VARIABLE path)
      if(path IN_LIST alone)
        set_property(SOURCE ${path} TARGET_DIRECTORY ${target} PROPERTY
                     SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
endfunction()

# The linker: mold, else lld, when installed (scripts/setup-deps.sh installs mold). The
# test executables are large, and GNU ld links each on one core in several times their time.
find_program(MORVANTEL_MOLD mold)
find_program(MORVANTEL_LLD ld.lld)
if(MORVANTEL_MOLD)
  add_link_options(-fuse-ld=mold)
elseif(MORVANTEL_LLD)
  add_link_options(-fuse-ld=lld)
endif()
