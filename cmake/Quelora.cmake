# Build helpers shared by every folder of the project.

add_library(quelora_options INTERFACE)
target_include_directories(quelora_options INTERFACE ${CMAKE_SOURCE_DIR})
target_compile_features(quelora_options INTERFACE cxx_std_20)
target_compile_options(quelora_options INTERFACE -Wall -Wextra)
# g++ 12 at -O2 reports impossible sizes inside libstdc++'s string and vector
# code once it inlines them (-Wrestrict, -Wstringop-overflow); they are known
# false positives of that release, and AddressSanitizer covers the real thing.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(quelora_options INTERFACE -Wno-restrict -Wno-stringop-overflow)
endif()
target_compile_definitions(quelora_options INTERFACE
  QUELORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

# A fuzzing build is an ASan+UBSan build whose code also carries libFuzzer's
# coverage hooks; the tests are built and run in it as in any other.
if(QUELORA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QUELORA_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  if(QUELORA_SANITIZE STREQUAL "")
    set(QUELORA_SANITIZE address)
  elseif(NOT QUELORA_SANITIZE STREQUAL "address")
    message(FATAL_ERROR "QUELORA_FUZZ goes with QUELORA_SANITIZE=address")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(QUELORA_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(QUELORA_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT QUELORA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QUELORA_SANITIZE must be empty, 'address' or 'thread'")
endif()


# quelora_library(<target> [LIBS ...] [PRIVATE_LIBS ...])
# A folder's library: every .cpp and .c below the calling folder.
function(quelora_library target)
  cmake_parse_arguments(ARG "" "" "LIBS;PRIVATE_LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  add_library(${target} STATIC ${sources})
  target_link_libraries(${target} PUBLIC quelora_options ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# quelora_resources(<target> SUBDIR <dir> FILES ...)
# Copies resource files into the build tree's resource folder when <target>
# builds, and installs them under share/quelora.
function(quelora_resources target)
  cmake_parse_arguments(ARG "" "SUBDIR" "FILES" ${ARGN})
  set(outputs)
  foreach(f IN LISTS ARG_FILES)
    get_filename_component(name ${f} NAME)
    set(out ${QUELORA_RESOURCE_BUILD_DIR}/${ARG_SUBDIR}/${name})
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${QUELORA_RESOURCE_BUILD_DIR}/${ARG_SUBDIR}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${f} ${out}
      DEPENDS ${f} VERBATIM)
    list(APPEND outputs ${out})
  endforeach()
  add_custom_target(${target}_resources ALL DEPENDS ${outputs})
  add_dependencies(${target} ${target}_resources)
  install(FILES ${ARG_FILES} DESTINATION share/quelora/${ARG_SUBDIR})
endfunction()

# quelora_test(<name> SOURCES ... [LIBS ...] [THREADED] [LABELS ...] [TIMEOUT s])
# One GoogleTest executable run as one CTest test. THREADED tests also run
# in the ThreadSanitizer build (target threaded_tests, label "threaded").
function(quelora_test name)
  cmake_parse_arguments(ARG "THREADED" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE quelora_options ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set(labels ${ARG_LABELS})
  if(ARG_THREADED)
    list(APPEND labels threaded)
    set_property(GLOBAL APPEND PROPERTY QUELORA_THREADED_TESTS ${name})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QUELORA_RESOURCES=${QUELORA_RESOURCE_BUILD_DIR};QUELORA_TEST_TMP=${CMAKE_BINARY_DIR}/testtmp")
  set_property(GLOBAL APPEND PROPERTY QUELORA_ALL_TESTS ${name})
endfunction()

# quelora_fuzzer(<name> SOURCES ... [LIBS ...] CORPUS <dir>)
# A libFuzzer target fuzz_<name> (built with QUELORA_FUZZ under clang), and
# fuzz_<name>_corpus, which runs the seed corpus as an ordinary test.
function(quelora_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(QUELORA_FUZZ)
    add_executable(fuzz_${name} ${ARG_SOURCES})
    target_link_libraries(fuzz_${name} PRIVATE quelora_options ${ARG_LIBS})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY QUELORA_FUZZERS fuzz_${name})
  endif()
  if(QUELORA_TESTS)
    add_executable(fuzz_${name}_corpus ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/fuzz_corpus_main.cpp)
    target_link_libraries(fuzz_${name}_corpus PRIVATE quelora_options ${ARG_LIBS})
    add_test(NAME fuzz_${name}_corpus COMMAND fuzz_${name}_corpus ${ARG_CORPUS})
    set_tests_properties(fuzz_${name}_corpus PROPERTIES LABELS "fuzz-corpus" TIMEOUT 300)
    set_property(GLOBAL APPEND PROPERTY QUELORA_ALL_TESTS fuzz_${name}_corpus)
  endif()
endfunction()

# quelora_bench(<name> SOURCES ... [LIBS ...])
function(quelora_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE quelora_options ${ARG_LIBS} benchmark::benchmark)
  set_property(GLOBAL APPEND PROPERTY QUELORA_BENCHES ${name})
endfunction()

# Aggregate targets, made once every folder has declared its tests.
function(quelora_finish)
  get_property(threaded GLOBAL PROPERTY QUELORA_THREADED_TESTS)
  add_custom_target(threaded_tests)
  if(threaded)
    add_dependencies(threaded_tests ${threaded})
  endif()
  get_property(fuzzers GLOBAL PROPERTY QUELORA_FUZZERS)
  add_custom_target(fuzzers)
  if(fuzzers)
    add_dependencies(fuzzers ${fuzzers})
  endif()
  get_property(benches GLOBAL PROPERTY QUELORA_BENCHES)
  add_custom_target(benches)
  if(benches)
    add_dependencies(benches ${benches})
  endif()
endfunction()
