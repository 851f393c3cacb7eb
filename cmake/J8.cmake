# j8_folder(NAME [DEPS libs...] [TEST_DEPS libs...] [RECURSE])
#
# One static library per folder from every *.cpp that is not a test or a fuzz
# target, and one test binary from every *_test.cpp, registered with CTest.
# New files are picked up without editing CMake (the globs are re-checked on
# each build). With J8_FUZZ (a clang build), every *_fuzz.cpp becomes a
# libFuzzer program bin/fuzz/<name>_fuzz, with a short run registered with
# CTest (label "fuzz") over its seed corpus fuzz_corpus/<name>_fuzz/ beside it
# (and the real files that fuzz_corpus/<name>_fuzz.shared names).
# The real test data from outside the project: the nearest "shared/data"
# above the sources (a worktree one level deeper finds it too).
set(J8_SHARED_DATA "")
set(_up ${CMAKE_SOURCE_DIR})
while(NOT J8_SHARED_DATA)
  if(IS_DIRECTORY ${_up}/shared/data)
    set(J8_SHARED_DATA ${_up}/shared/data)
  endif()
  get_filename_component(_parent ${_up} DIRECTORY)
  if(_parent STREQUAL _up)
    break()
  endif()
  set(_up ${_parent})
endwhile()

function(j8_folder name)
  cmake_parse_arguments(A "RECURSE" "" "DEPS;TEST_DEPS" ${ARGN})
  if(A_RECURSE)
    file(GLOB_RECURSE all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  else()
    file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  set(srcs ${all})
  list(FILTER srcs EXCLUDE REGEX "_(test|fuzz)\\.cpp$")
  set(fuzzers ${all})
  list(FILTER fuzzers INCLUDE REGEX "_fuzz\\.cpp$")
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

  if(J8_FUZZ)
    foreach(src ${fuzzers})
      get_filename_component(stem ${src} NAME_WE)
      get_filename_component(dir ${src} DIRECTORY)
      add_executable(${stem} ${src})
      target_link_libraries(${stem} PRIVATE j8_${name} ${A_TEST_DEPS})
      target_link_options(${stem} PRIVATE -fsanitize=fuzzer)
      set_target_properties(${stem} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/fuzz)
      add_dependencies(fuzz_targets ${stem})
      # New inputs go to the build's own corpus folder; the seeds stay as they are.
      set(corpus ${CMAKE_BINARY_DIR}/fuzz_corpus/${stem})
      file(MAKE_DIRECTORY ${corpus})
      # Seeds too big to keep here: "<name>.shared" names files of the real
      # test data, copied into the build's corpus when there.
      if(EXISTS ${dir}/fuzz_corpus/${stem}.shared)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${dir}/fuzz_corpus/${stem}.shared)
        file(STRINGS ${dir}/fuzz_corpus/${stem}.shared shared_seeds)
        foreach(seed ${shared_seeds})
          if(EXISTS ${J8_SHARED_DATA}/${seed})
            file(COPY ${J8_SHARED_DATA}/${seed} DESTINATION ${corpus})
          endif()
        endforeach()
      endif()
      add_test(NAME ${stem}.short
               COMMAND ${stem} -max_total_time=${J8_FUZZ_SECONDS} -rss_limit_mb=2048 -timeout=10
                       ${corpus} ${dir}/fuzz_corpus/${stem})
      set_tests_properties(${stem}.short PROPERTIES LABELS fuzz)
    endforeach()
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
