# A facility with one implementation per build keeps each in its own file: "*_win32.cpp"
# builds only into the Windows program, "*_posix.cpp" only into the Linux one; every other
# file builds into both.
function(morvantel_sources_of_this_build list_var)
  set(kept)
  foreach(source ${${list_var}})
    if(source MATCHES "_win32\\.cpp$" AND NOT WIN32)
      continue()
    endif()
    if(source MATCHES "_posix\\.cpp$" AND WIN32)
      continue()
    endif()
    list(APPEND kept ${source})
  endforeach()
  set(${list_var} ${kept} PARENT_SCOPE)
endfunction()

# morvantel_library(<target> [DEPS <public deps>...] [PRIVATE_DEPS <deps>...])
# Builds one static library from every .cpp in the calling folder (tests live under
# tests/, never here). The include root is the repository root, so headers are named
# by their folder: #include "common/json/json_value.h".
function(morvantel_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  morvantel_sources_of_this_build(sources)
  if(NOT sources)
    # A module of headers only.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
  else()
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  endif()
  # Remember the library under its top folder (common, core, platform, frontend) so
  # that the layer's test executable links every module of the layer.
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" top "${rel}")
  set_property(GLOBAL APPEND PROPERTY MORVANTEL_LIBS_${top} ${target})
endfunction()

# Every target defined in the folder and below it.
function(morvantel_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    morvantel_targets_below(${subdir} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The libraries that the folders under <top> declared.
function(morvantel_layer_libraries out top)
  get_property(libs GLOBAL PROPERTY MORVANTEL_LIBS_${top})
  set(${out} ${libs} PARENT_SCOPE)
endfunction()

# Adds every direct subfolder of the given top folders that holds a CMakeLists.txt,
# and the top folder itself when it holds one.
function(morvantel_add_layer_folders)
  foreach(top ${ARGN})
    if(EXISTS ${PROJECT_SOURCE_DIR}/${top}/CMakeLists.txt)
      add_subdirectory(${top})
      continue()
    endif()
    file(GLOB children LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/${top}/*)
    list(SORT children)
    foreach(child ${children})
      if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
        add_subdirectory(${child})
      endif()
    endforeach()
  endforeach()
endfunction()

# morvantel_test_executable(<target> <folder under tests/> [DEPS ...])
# One test executable per layer: every *_test.cpp below the folder, registered with ctest
# with the executable's name as its label (`ctest -L '^e2e_tests$'` runs the process tests
# alone).
function(morvantel_test_executable target folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_test.cpp)
  if(WIN32)
    morvantel_windows_test_sources(sources)
  endif()
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock
                                          GTest::gtest_main)
  morvantel_use_test_pch(${target})
  if(WIN32)
    # Run under Wine by scripts/test-windows.sh, in a prefix of its own; nothing here can
    # list the cases at build time.
    return()
  endif()
  # The names ctest shows are GoogleTest's own: a parameterised case by the name its suite
  # gives it, never by a printout of its value (which for a struct is its bytes, and
  # different on every run).
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       PROPERTIES ENVIRONMENT "MORVANTEL_BUILD_DIR=${PROJECT_BINARY_DIR}"
                                  LABELS ${target})
endfunction()

# The Windows test programs leave out the test files listed in
# tests/windows/left-out-sources.txt (each group there says why).
function(morvantel_windows_test_sources list_var)
  # A change of the list configures the build again, as a changed source list does.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                                         ${PROJECT_SOURCE_DIR}/tests/windows/left-out-sources.txt)
  file(STRINGS ${PROJECT_SOURCE_DIR}/tests/windows/left-out-sources.txt left_out
       REGEX "^[^#].*_test\\.cpp$")
  set(kept)
  foreach(source ${${list_var}})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${source})
    if(NOT rel IN_LIST left_out)
      list(APPEND kept ${source})
    endif()
  endforeach()
  set(${list_var} ${kept} PARENT_SCOPE)
endfunction()
