# Build helpers shared by every folder of the project.

add_library(quelora_options INTERFACE)
target_compile_features(quelora_options INTERFACE cxx_std_20)
target_compile_options(quelora_options INTERFACE -Wall -Wextra)
# g++ 12 at -O2 reports impossible sizes inside libstdc++'s string and vector
# code once it inlines them (-Wrestrict, -Wstringop-overflow, -Warray-bounds
# on chains of string additions); they are known false positives of that
# release, and AddressSanitizer covers the real thing.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(quelora_options INTERFACE -Wno-restrict -Wno-stringop-overflow -Wno-array-bounds)
endif()
target_compile_definitions(quelora_options INTERFACE
  QUELORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

# lld links the many test programs several times faster than the default
# linker, and most of a tree's links are test programs.
option(QUELORA_LLD "Link with lld where the compiler can use it" ON)
find_program(QUELORA_LLD_PROGRAM NAMES ld.lld)
if(QUELORA_LLD AND QUELORA_LLD_PROGRAM)
  add_link_options(-fuse-ld=lld)
endif()

# Precompiled headers. Reading the standard library and, in tests, GoogleTest
# and GoogleMock took most of a unit's compile time: each library compiles
# them once for all its units (quelora_precompile), and the test programs of a
# tree share one copy (quelora_test).
option(QUELORA_PCH "Precompile the standard library and test framework headers" ON)
set(QUELORA_PCH_DIR ${CMAKE_CURRENT_LIST_DIR}/precompiled)

# quelora_precompile(<target>): the target's C++ units start from a
# precompiled Standard.h. Not with g++ in unity batches: g++ writes and
# reads its precompiled headers far more slowly than clang, and a library's
# few batches compiled in a quarter less processor time without one.
function(quelora_precompile target)
  if(QUELORA_PCH AND NOT (QUELORA_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU"))
    target_precompile_headers(${target} PRIVATE
      "$<$<COMPILE_LANGUAGE:CXX>:${QUELORA_PCH_DIR}/Standard.h>")
  endif()
endfunction()

# Unity builds. A library's units are mostly small, and each one spent most
# of its time reading the same project headers: each library (the client's,
# the test support's and the test server's) compiles them in batches of
# QUELORA_UNITY_BATCH units, one compiler run per batch. Batches of 16 took a
# seventh less processor time than batches of 8, while an edit still
# recompiles only a few seconds' worth. Test programs, programs and
# benchmarks compile one unit at a time.
option(QUELORA_UNITY "Compile each library's units in batches" ON)
set(QUELORA_UNITY_BATCH 16 CACHE STRING "Units per batch of a library's unity build")

# Test programs' own units compile without optimisation in every tree: the
# optimiser took most of their compile time (they are GoogleTest macros and
# glue), while the libraries they test, the program and the benchmarks keep
# the tree's own flags, so each tree still tests its libraries as it builds
# them.
option(QUELORA_TEST_O0 "Compile the test programs' own units at -O0" ON)
set(QUELORA_TEST_COMPILE_OPTIONS)
if(QUELORA_TEST_O0)
  set(QUELORA_TEST_COMPILE_OPTIONS -O0)
endif()

# _quelora_test_precompiled(<target>): a test program reuses the tests'
# precompiled header, made once by quelora_test_pch (tests/CMakeLists.txt).
function(_quelora_test_precompiled target)
  if(QUELORA_PCH AND TARGET quelora_test_pch)
    target_precompile_headers(${target} REUSE_FROM quelora_test_pch)
    # The toolkit's flags bring -pthread to some test programs; a precompiled
    # header must be read with the flags it was made with.
    target_compile_options(${target} PRIVATE -pthread)
    # The carrier has no C header; C units of a test compile as before.
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.c$")
    if(sources)
      set_source_files_properties(${sources} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endif()
endfunction()

# A fuzzing build is an ASan+UBSan build whose libraries and fuzz targets
# also carry libFuzzer's coverage hooks (quelora_fuzz_coverage); the tests
# are built and run in it as in any other. The tests' own units carry none:
# no fuzzer runs them, and the hooks took a third of their compile time.
set(QUELORA_FUZZ_COVERAGE_OPTIONS)
if(QUELORA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QUELORA_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  if(QUELORA_SANITIZE STREQUAL "")
    set(QUELORA_SANITIZE address)
  elseif(NOT QUELORA_SANITIZE STREQUAL "address")
    message(FATAL_ERROR "QUELORA_FUZZ goes with QUELORA_SANITIZE=address")
  endif()
  set(QUELORA_FUZZ_COVERAGE_OPTIONS -fsanitize=fuzzer-no-link)
endif()

# quelora_fuzz_coverage(<target>): in a fuzzing build, the target's units
# carry libFuzzer's coverage hooks (the code a fuzz target explores).
function(quelora_fuzz_coverage target)
  target_compile_options(${target} PRIVATE ${QUELORA_FUZZ_COVERAGE_OPTIONS})
endfunction()

if(QUELORA_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(QUELORA_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT QUELORA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QUELORA_SANITIZE must be empty, 'address' or 'thread'")
endif()


# Include roots. Code includes every header by its path from the source root
# ("engine/scene/Scene.h"), but no target sees the whole source tree: each
# library publishes its public headers through a folder of links under
# include/public/<target>, and sees its own folder whole through
# include/private/<target>. A library that includes a header of a library it
# does not link, or an internal header of another folder, fails to compile.
set(QUELORA_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/include)
file(REMOVE_RECURSE ${QUELORA_INCLUDE_ROOT})

# _quelora_link(<link> <source>): a symbolic link, its folder made first.
function(_quelora_link link source)
  get_filename_component(parent ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${source} ${link} SYMBOLIC)
endfunction()

# Tests, benchmarks and development tools also reach tests/, tools/ and bench/.
set(QUELORA_DEV_INCLUDE_DIR ${QUELORA_INCLUDE_ROOT}/dev)
foreach(dev tests tools bench)
  _quelora_link(${QUELORA_DEV_INCLUDE_DIR}/${dev} ${CMAKE_SOURCE_DIR}/${dev})
endforeach()

# _quelora_unity(<target>): the target compiles in unity batches.
function(_quelora_unity target)
  if(QUELORA_UNITY)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUELORA_UNITY_BATCH})
  endif()
endfunction()

# quelora_library(<target> [LIBS ...] [PRIVATE_LIBS ...]
#                 [PUBLIC_HEADERS <file> ...] [INTERNAL <folder> ...])
# A folder's library: every .cpp and .c below the calling folder. Its public
# headers are PUBLIC_HEADERS (paths relative to the folder) when given, else
# every header outside the INTERNAL sub-folders (default: internal). Folders
# are declared in layer order, so a library of ours named in LIBS that does
# not exist yet lies above this one: that is refused.
function(quelora_library target)
  cmake_parse_arguments(ARG "" "" "LIBS;PRIVATE_LIBS;PUBLIC_HEADERS;INTERNAL" ${ARGN})
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(lib IN LISTS ARG_LIBS ARG_PRIVATE_LIBS)
    if(lib MATCHES "^quelora_" AND NOT TARGET ${lib})
      message(FATAL_ERROR "${folder}: ${target} uses ${lib}, which is not below it in the layer order")
    endif()
  endforeach()

  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  add_library(${target} STATIC ${sources})
  target_link_libraries(${target} PUBLIC quelora_options ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  quelora_fuzz_coverage(${target})
  quelora_precompile(${target})
  _quelora_unity(${target})

  if(ARG_PUBLIC_HEADERS)
    set(headers ${ARG_PUBLIC_HEADERS})
  else()
    if(NOT ARG_INTERNAL)
      set(ARG_INTERNAL internal)
    endif()
    file(GLOB_RECURSE headers RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.hpp)
    foreach(internal IN LISTS ARG_INTERNAL)
      list(FILTER headers EXCLUDE REGEX "^${internal}/")
    endforeach()
  endif()
  set(public_root ${QUELORA_INCLUDE_ROOT}/public/${target})
  set(private_root ${QUELORA_INCLUDE_ROOT}/private/${target})
  file(MAKE_DIRECTORY ${public_root})
  foreach(header IN LISTS headers)
    _quelora_link(${public_root}/${folder}/${header} ${CMAKE_CURRENT_SOURCE_DIR}/${header})
  endforeach()
  _quelora_link(${private_root}/${folder} ${CMAKE_CURRENT_SOURCE_DIR})
  target_include_directories(${target} PUBLIC ${public_root} PRIVATE ${private_root})
  set_property(GLOBAL PROPERTY QUELORA_PRIVATE_INCLUDE_${folder} ${private_root})
endfunction()

# _quelora_test_access(<target> <root> [folders ...]): a test, fuzz target or
# benchmark under <root>/<folder>/... sees its folder's internals, and those
# of the extra folders it names (shared test support of another folder).
function(_quelora_test_access target root)
  target_include_directories(${target} PRIVATE ${QUELORA_DEV_INCLUDE_DIR})
  file(RELATIVE_PATH rel ${root} ${CMAKE_CURRENT_SOURCE_DIR})
  set(folders ${ARGN})
  while(NOT rel STREQUAL "" AND NOT rel STREQUAL ".")
    get_property(found GLOBAL PROPERTY QUELORA_PRIVATE_INCLUDE_${rel} SET)
    if(found)
      list(APPEND folders ${rel})
      break()
    endif()
    get_filename_component(rel ${rel} DIRECTORY)
  endwhile()
  foreach(folder IN LISTS folders)
    get_property(dir GLOBAL PROPERTY QUELORA_PRIVATE_INCLUDE_${folder})
    if(NOT dir)
      message(FATAL_ERROR "${target}: no library folder ${folder}")
    endif()
    target_include_directories(${target} PRIVATE ${dir})
  endforeach()
endfunction()

# quelora_dev_library(<target> <sources...>): a static library of shared test
# support or a development tool, which reaches tests/, tools/ and bench/.
function(quelora_dev_library target)
  add_library(${target} STATIC ${ARGN})
  target_link_libraries(${target} PUBLIC quelora_options)
  quelora_precompile(${target})
  _quelora_unity(${target})
  target_include_directories(${target} PUBLIC ${QUELORA_DEV_INCLUDE_DIR})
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

# quelora_test(<name> SOURCES ... [LIBS ...] [THREADED] [LABELS ...] [TIMEOUT s]
#              [SHARDS n])
# One GoogleTest executable run as one CTest test, or with SHARDS as n CTest
# tests <name>_1ofn ... <name>_nofn, each running its share of the program's
# tests (GoogleTest's sharding) beside the others: for the programs whose
# single run would be the longest of a loaded sanitizer run. THREADED tests
# also run in the ThreadSanitizer build (target threaded_tests, label
# "threaded").
function(quelora_test name)
  cmake_parse_arguments(ARG "THREADED" "TIMEOUT;SHARDS" "SOURCES;LIBS;LABELS;PRIVATE_ACCESS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE quelora_options ${ARG_LIBS} GTest::gtest GTest::gmock quelora_test_main
    quelora_test_sanitizer_options)
  target_compile_options(${name} PRIVATE ${QUELORA_TEST_COMPILE_OPTIONS})
  _quelora_test_access(${name} ${CMAKE_SOURCE_DIR}/tests ${ARG_PRIVATE_ACCESS})
  _quelora_test_precompiled(${name})
  set(labels ${ARG_LABELS})
  if(ARG_THREADED)
    list(APPEND labels threaded)
    set_property(GLOBAL APPEND PROPERTY QUELORA_THREADED_TESTS ${name})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(ARG_SHARDS AND ARG_SHARDS GREATER 1)
    foreach(shard RANGE 1 ${ARG_SHARDS})
      set(test ${name}_${shard}of${ARG_SHARDS})
      math(EXPR shard_index "${shard} - 1")
      quelora_gtest_run(${test} ${name} TIMEOUT ${ARG_TIMEOUT})
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS}"
        "GTEST_SHARD_INDEX=${shard_index}")
      set_tests_properties(${test} PROPERTIES LABELS "${labels}")
    endforeach()
  else()
    quelora_gtest_run(${name} ${name} TIMEOUT ${ARG_TIMEOUT})
    set_tests_properties(${name} PROPERTIES LABELS "${labels}")
  endif()
  set_property(GLOBAL APPEND PROPERTY QUELORA_ALL_TESTS ${name})
endfunction()

# The fonts the tests draw with (tests/support/fonts): QUELORA_TEST_FONTS_CONF,
# DejaVu and Liberation only, is every test's and benchmark's FONTCONFIG_FILE;
# QUELORA_DESKTOP_FONTS_CONF, Noto with Noto Color Emoji, is a second set for
# the tests that check the program under a desktop's fonts. Both keep their
# cache in the build tree.
set(QUELORA_FONT_RULES ${CMAKE_SOURCE_DIR}/tests/support/fonts/rules.conf)
set(QUELORA_FONT_CACHE_DIR ${CMAKE_BINARY_DIR}/fonts/cache)
set(QUELORA_TEST_FONTS_CONF ${CMAKE_BINARY_DIR}/fonts/fonts.conf)
set(QUELORA_DESKTOP_FONTS_CONF ${CMAKE_BINARY_DIR}/fonts/desktop-fonts.conf)
configure_file(${CMAKE_SOURCE_DIR}/tests/support/fonts/fonts.conf.in ${QUELORA_TEST_FONTS_CONF} @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/tests/support/fonts/desktop-fonts.conf.in ${QUELORA_DESKTOP_FONTS_CONF} @ONLY)
# The environment of every test of the tree (with QUELORA_TEST_NAME, per test).
set(QUELORA_TEST_ENVIRONMENT
  "QUELORA_RESOURCES=${QUELORA_RESOURCE_BUILD_DIR}"
  "QUELORA_TEST_TMP=${CMAKE_BINARY_DIR}/testtmp"
  "FONTCONFIG_FILE=${QUELORA_TEST_FONTS_CONF}"
  "QUELORA_DESKTOP_FONTS_CONF=${QUELORA_DESKTOP_FONTS_CONF}")

# quelora_gtest_run(<test> <program> TIMEOUT s): a CTest test that runs the
# test program <program> (of quelora_test) with the test environment. Every
# CTest test of a test program is made here: its report, when GTEST_OUTPUT
# asks for one in a folder, is <test>.xml (tests/support/test_main.cpp), so
# two tests of one program never write the same file.
function(quelora_gtest_run test program)
  cmake_parse_arguments(ARG "" "TIMEOUT" "" ${ARGN})
  add_test(NAME ${test} COMMAND ${program})
  set_tests_properties(${test} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "${QUELORA_TEST_ENVIRONMENT};QUELORA_TEST_NAME=${test}")
endfunction()

# quelora_test_objects(<target> SOURCES ... [LIBS ...]): test support shared
# by several test programs, compiled once as object files with a test
# program's flags. A program lists it in LIBS, and also each such target it
# names in turn (object files reach only the programs that name them).
function(quelora_test_objects target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${target} OBJECT ${ARG_SOURCES})
  target_link_libraries(${target} PUBLIC quelora_options ${ARG_LIBS} GTest::gtest GTest::gmock)
  target_compile_options(${target} PRIVATE ${QUELORA_TEST_COMPILE_OPTIONS})
  # Not from the tests' precompiled header: a library's units compile as
  # position-independent code, not as a program's, and the header must be
  # read with the flags it was made with.
  _quelora_test_access(${target} ${CMAKE_SOURCE_DIR}/tests)
endfunction()

# quelora_fuzzer(<name> SOURCES ... [LIBS ...] CORPUS <dir> [MALLOC_LIMIT_MB <n>])
# A libFuzzer target fuzz_<name> (built with QUELORA_FUZZ under clang), and
# fuzz_<name>_corpus, which runs the seed corpus as an ordinary test.
# MALLOC_LIMIT_MB builds the limit into the fuzz program: one allocation
# beyond it is a finding (libFuzzer's -malloc_limit_mb and ASan's
# max_allocation_size_mb, unless the command line or ASAN_OPTIONS say
# otherwise).
function(quelora_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS;MALLOC_LIMIT_MB" "SOURCES;LIBS;PRIVATE_ACCESS" ${ARGN})
  # The target's sources are compiled once and linked into both programs.
  add_library(fuzz_${name}_objects OBJECT ${ARG_SOURCES})
  target_link_libraries(fuzz_${name}_objects PUBLIC quelora_options ${ARG_LIBS})
  quelora_fuzz_coverage(fuzz_${name}_objects)
  _quelora_test_access(fuzz_${name}_objects ${CMAKE_SOURCE_DIR}/tests ${ARG_PRIVATE_ACCESS})
  if(QUELORA_FUZZ)
    # The fuzz programs' sanitizer settings and leak rules, compiled once
    # for each allocation limit in use rather than once per program.
    set(options quelora_fuzz_sanitizer_options${ARG_MALLOC_LIMIT_MB})
    if(NOT TARGET ${options})
      add_library(${options} OBJECT ${CMAKE_SOURCE_DIR}/tests/support/fuzz_sanitizer_options.cpp
        ${CMAKE_SOURCE_DIR}/tests/support/leak_suppressions.cpp)
      target_link_libraries(${options} PRIVATE quelora_options)
      if(ARG_MALLOC_LIMIT_MB)
        target_compile_definitions(${options} PRIVATE QUELORA_FUZZ_MALLOC_LIMIT_MB=${ARG_MALLOC_LIMIT_MB})
      endif()
    endif()
    add_executable(fuzz_${name})
    target_link_libraries(fuzz_${name} PRIVATE fuzz_${name}_objects ${options})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY QUELORA_FUZZERS fuzz_${name})
  endif()
  if(QUELORA_TESTS)
    # The corpus runner is the same for every target: compiled once.
    if(NOT TARGET quelora_fuzz_corpus_main)
      add_library(quelora_fuzz_corpus_main OBJECT ${CMAKE_SOURCE_DIR}/tests/support/fuzz_corpus_main.cpp)
      target_link_libraries(quelora_fuzz_corpus_main PRIVATE quelora_options)
    endif()
    add_executable(fuzz_${name}_corpus)
    target_link_libraries(fuzz_${name}_corpus PRIVATE quelora_fuzz_corpus_main fuzz_${name}_objects
      quelora_test_sanitizer_options)
    add_test(NAME fuzz_${name}_corpus COMMAND fuzz_${name}_corpus ${ARG_CORPUS})
    set_tests_properties(fuzz_${name}_corpus PROPERTIES LABELS "fuzz-corpus" TIMEOUT 300
      ENVIRONMENT "${QUELORA_TEST_ENVIRONMENT}")
    set_property(GLOBAL APPEND PROPERTY QUELORA_ALL_TESTS fuzz_${name}_corpus)
  endif()
endfunction()

# quelora_bench(<name> SOURCES ... [LIBS ...])
function(quelora_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PRIVATE_ACCESS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # The tests' fonts, compiled once for every benchmark.
  if(NOT TARGET quelora_bench_fonts)
    add_library(quelora_bench_fonts OBJECT ${CMAKE_SOURCE_DIR}/tests/support/fonts/bench_fonts.cpp)
    target_link_libraries(quelora_bench_fonts PRIVATE quelora_options)
    target_compile_definitions(quelora_bench_fonts PRIVATE QUELORA_TEST_FONTS_CONF="${QUELORA_TEST_FONTS_CONF}")
  endif()
  target_link_libraries(${name} PRIVATE quelora_options ${ARG_LIBS} benchmark::benchmark quelora_bench_fonts)
  _quelora_test_access(${name} ${CMAKE_SOURCE_DIR}/bench ${ARG_PRIVATE_ACCESS})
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
