# Our own libraries that a folder names but that have no sources yet are left
# out of its link line, so a folder can be built before all of those below it.
function(mv_filter_deps out)
  set(result)
  foreach(d IN LISTS ARGN)
    if(d MATCHES "^mv_" AND NOT TARGET ${d})
      continue()
    endif()
    list(APPEND result ${d})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# mv_library(<target> [DEPS <libs>...])
# One library per folder: every .cpp of the folder (not its subfolders).
function(mv_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT srcs)
    return()
  endif()
  mv_filter_deps(deps ${ARG_DEPS})
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${deps} Threads::Threads)
endfunction()

# mv_test(<target> [DEPS <libs>...])
# One GoogleTest executable per library folder: every .cpp of the test folder.
function(mv_test target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(d IN LISTS ARG_DEPS)
    if(d MATCHES "^mv_" AND NOT TARGET ${d})
      return()
    endif()
  endforeach()
  if(NOT srcs)
    return()
  endif()
  add_executable(${target} ${srcs})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${target} PRIVATE
    MV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    MV_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    MV_TESTDATA_DIR="${CMAKE_SOURCE_DIR}/../shared/testdata")
  include(GoogleTest)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# mv_bench(<target> <sources>... DEPS <libs>...)
function(mv_bench target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${target} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()

# mv_uses_server_executable(<test target>)
# Lets a test start the real QXDBServer program (tests/support/ServerProcess.h):
# the program is built first and its path is MV_QXDBSERVER_EXE.
function(mv_uses_server_executable target)
  if(TARGET ${target} AND TARGET QXDBServer)
    add_dependencies(${target} QXDBServer)
    target_compile_definitions(${target} PRIVATE MV_QXDBSERVER_EXE="$<TARGET_FILE:QXDBServer>")
  endif()
endfunction()
