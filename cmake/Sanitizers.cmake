# MORVANTEL_SANITIZE=address: AddressSanitizer with LeakSanitizer and
# UndefinedBehaviorSanitizer; =thread: ThreadSanitizer. Every target of the tree is
# instrumented, and every program (test executables, the product, winsim, the helper
# programs the tests start) carries the sanitizers' options itself
# (cmake/sanitizer_defaults.cpp), so that a process started with an environment of its own
# runs with them too: any report ends the process with a failure, and reports from
# libraries outside the project are suppressed by cmake/sanitizer-suppressions/. The
# *_OPTIONS environment variables still override them.
#
# MORVANTEL_TEST_TIME_SCALE is the factor by which the tests stretch their wall-clock
# limits (tests/support/time_scale.h); the environment variable of the same name
# overrides it, for a machine that is slow for other reasons.
set(MORVANTEL_TEST_TIME_SCALE 1)
if(MORVANTEL_SANITIZE STREQUAL "address")
  # GCC's address instrumentation makes -Wmaybe-uninitialized guess wrong inside
  # libstdc++'s own headers (std::function within std::regex); the plain build keeps it.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -Wno-maybe-uninitialized)
  add_link_options(-fsanitize=address,undefined)
  # The process tests start the program, the simulated machine's tools and the hosts
  # thousands of times, and an instrumented process spent most of its short life starting
  # and ending: hundreds of thousands of relocations of the instrumentation's global
  # descriptors, and the leak check reading the writable memory of two copies of the
  # runtime (the address one and the undefined-behaviour one, each with its own tables).
  # Linked at a fixed address, nothing is left to relocate; linked in, the two runtimes are
  # one. A tool's run takes two thirds of the time, the program's too, with every check
  # still made.
  add_link_options(-no-pie)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_link_options(-static-libasan -static-libubsan)
  endif()
  # -O1, the level AddressSanitizer is made for: it finds the same faults, and a source
  # compiles in about two thirds of the time -O2 takes with the instrumentation (CI builds
  # this tree twice, and on two cores the second build is a third of the run).
  add_compile_options($<$<CONFIG:RelWithDebInfo,Release>:-O1>)
  set(MORVANTEL_TEST_TIME_SCALE 4)
elseif(MORVANTEL_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  set(MORVANTEL_TEST_TIME_SCALE 10)
elseif(NOT MORVANTEL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "MORVANTEL_SANITIZE is address, thread or empty, not '${MORVANTEL_SANITIZE}'")
endif()

# Adds the sanitizers' built-in options to every executable defined below the folder.
function(morvantel_add_sanitizer_defaults dir)
  if(MORVANTEL_SANITIZE STREQUAL "")
    return()
  endif()
  set(defaults ${PROJECT_SOURCE_DIR}/cmake/sanitizer_defaults.cpp)
  set(suppressions ${PROJECT_SOURCE_DIR}/cmake/sanitizer-suppressions)
  morvantel_targets_below(${dir} targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_sources(${target} PRIVATE ${defaults})
      set_property(SOURCE ${defaults} TARGET_DIRECTORY ${target} APPEND PROPERTY
                   COMPILE_DEFINITIONS "MORVANTEL_SANITIZER_SUPPRESSIONS=\"${suppressions}\"")
    endif()
  endforeach()
endfunction()
