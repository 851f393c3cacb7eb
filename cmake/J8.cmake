# j8_folder(NAME [DEPS libs...] [TEST_DEPS libs...] [RECURSE])
#
# One static library per folder from every *.cpp that is not a test, and one
# test binary from every *_test.cpp, registered with CTest. New files are
# picked up without editing CMake (the globs are re-checked on each build).
function(j8_folder name)
  cmake_parse_arguments(A "RECURSE" "" "DEPS;TEST_DEPS" ${ARGN})
  if(A_RECURSE)
    file(GLOB_RECURSE all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  else()
    file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  set(srcs ${all})
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  set(tests ${all})
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")

  if(srcs)
    add_library(j8_${name} STATIC ${srcs})
    target_include_directories(j8_${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(j8_${name} PUBLIC ${A_DEPS} Threads::Threads)
  else()
    add_library(j8_${name} INTERFACE)
    target_include_directories(j8_${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(j8_${name} INTERFACE ${A_DEPS} Threads::Threads)
  endif()

  if(tests AND BUILD_TESTING)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE j8_${name} ${A_TEST_DEPS} j8_testing_main)
    gtest_discover_tests(${name}_tests
      DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endfunction()
