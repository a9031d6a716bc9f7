# Foundation tests for archives, colours, timing and maths.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FDATA_MINIZIP REQUIRED IMPORTED_TARGET minizip)

quelora_test(foundation_archive_reader_test
  SOURCES archive_reader_test.cpp
  LIBS quelora_foundation PkgConfig::FDATA_MINIZIP)

quelora_test(foundation_colour_test
  SOURCES colour_test.cpp
  LIBS quelora_foundation)

quelora_test(foundation_readable_colour_test
  SOURCES readable_colour_test.cpp
  LIBS quelora_foundation)

quelora_test(foundation_timing_test
  SOURCES timing_test.cpp
  LIBS quelora_foundation
  THREADED)

quelora_test(foundation_frustum_test
  SOURCES frustum_test.cpp
  LIBS quelora_foundation)

quelora_test(foundation_quaternion_test
  SOURCES quaternion_test.cpp
  LIBS quelora_foundation)

quelora_fuzzer(archive_reader
  SOURCES fuzz/fuzz_archive_reader.cpp
  LIBS quelora_foundation
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/archive_reader)

quelora_fuzzer(colour
  SOURCES fuzz/fuzz_colour.cpp
  LIBS quelora_foundation
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/colour)

quelora_fuzzer(archive_path
  SOURCES fuzz/fuzz_archive_path.cpp
  LIBS quelora_foundation
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/archive_path)
