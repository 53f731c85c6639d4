# The library target a folder of MV_FOLDERS builds: platform/rtl -> mv_platform_rtl.
function(mv_folder_target out dir)
  string(REPLACE "/" "_" name "${dir}")
  set(${out} mv_${name} PARENT_SCOPE)
endfunction()

# An mv_* name that no folder of MV_FOLDERS builds is a typo, not a folder to come.
function(mv_check_known dep)
  if(dep STREQUAL "mv_test_support")
    return()
  endif()
  foreach(dir IN LISTS MV_FOLDERS)
    mv_folder_target(known ${dir})
    if(dep STREQUAL known)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}: unknown dependency ${dep} (no folder of MV_FOLDERS builds it)")
endfunction()

# Our own libraries that a folder names but that have no sources yet are left
# out of its link line, so a folder can be built before all of those below it.
function(mv_filter_deps out)
  set(result)
  foreach(d IN LISTS ARGN)
    if(d MATCHES "^mv_")
      mv_check_known(${d})
      if(NOT TARGET ${d})
        message(STATUS "${CMAKE_CURRENT_SOURCE_DIR}: ${d} has no sources yet, left out of the link line")
        continue()
      endif()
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
    message(STATUS "${target}: no sources yet, not built")
    return()
  endif()
  mv_filter_deps(deps ${ARG_DEPS})
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${deps} Threads::Threads)
endfunction()

# mv_test(<target> [DEPS <libs>...] [TIMEOUT <seconds>])
# One GoogleTest executable per library folder: every .cpp of the test folder.
# A library it needs that is not built stops the configuration: a suite
# never drops out of the run unnoticed.
function(mv_test target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(d IN LISTS ARG_DEPS)
    if(d MATCHES "^mv_")
      mv_check_known(${d})
    endif()
    if(NOT TARGET ${d} AND (d MATCHES "^mv_" OR d MATCHES "::"))
      message(FATAL_ERROR "${target}: ${d} is not built, so the suite cannot be")
    endif()
  endforeach()
  if(NOT srcs)
    message(STATUS "${target}: no test sources yet, not built")
    return()
  endif()
  add_executable(${target} ${srcs} $<TARGET_OBJECTS:mv_test_leaks>)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} mv_test_support GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${target} PRIVATE
    MV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    MV_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    MV_TESTDATA_DIR="${CMAKE_SOURCE_DIR}/../shared/testdata"
    MV_LOCALES_DIR="${MV_LOCALES_DIR}")
  add_dependencies(${target} mv_test_locales)
  include(GoogleTest)
  # A test's time limit ends one that hangs. ThreadSanitizer runs the
  # programs (and the database engine's start) many times slower, so its
  # build gives each test the same limit scaled, not a hang more room. A
  # program whose cases wait on a slow line by design gives its own.
  set(timeout 300)
  if(ARG_TIMEOUT)
    set(timeout ${ARG_TIMEOUT})
  endif()
  if(CMAKE_BUILD_TYPE STREQUAL "Tsan")
    math(EXPR timeout "${timeout} * 4")
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${timeout})
endfunction()

# mv_bench(<target> <sources>... DEPS <libs>...)
function(mv_bench target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${target} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()

# Fails the configuration when target reaches Qt through its link libraries:
# the server and the libraries below the widgets never link Qt.
function(mv_assert_no_qt target)
  if(NOT TARGET ${target})
    return()
  endif()
  set(seen)
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    if(t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    if(t MATCHES "^Qt[0-9]*::")
      message(FATAL_ERROR "${target} links ${t}: only widget folders may use Qt")
    endif()
    if(TARGET ${t})
      get_target_property(libs ${t} INTERFACE_LINK_LIBRARIES)
      if(libs)
        list(APPEND todo ${libs})
      endif()
      get_target_property(type ${t} TYPE)
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(libs ${t} LINK_LIBRARIES)
        if(libs)
          list(APPEND todo ${libs})
        endif()
      endif()
    endif()
  endwhile()
endfunction()

# mv_uses_server_executable(<test target>)
# Lets a test start the real QXDBServer program (tests/support/ServerProcess.h):
# the program is built first and its path is MV_QXDBSERVER_EXE.
# Without the program those tests would compile to nothing, so its absence
# stops the configuration.
function(mv_uses_server_executable target)
  if(NOT TARGET ${target})
    return()
  endif()
  if(NOT TARGET QXDBServer)
    message(FATAL_ERROR "${target} starts QXDBServer, which is not built")
  endif()
  add_dependencies(${target} QXDBServer)
  target_compile_definitions(${target} PRIVATE MV_QXDBSERVER_EXE="$<TARGET_FILE:QXDBServer>")
endfunction()
