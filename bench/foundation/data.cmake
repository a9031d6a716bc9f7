# Archive extraction against minizip alone (in process) and unzip -p (whole processes).
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_MINIZIP REQUIRED IMPORTED_TARGET minizip)

# The archive reader as a whole process, like the tool it is timed against.
add_executable(quelora_unzip_p unzip_p.cpp)
target_link_libraries(quelora_unzip_p PRIVATE quelora_options quelora_foundation)

quelora_bench(foundation_archive_bench
  SOURCES archive_bench.cpp
  LIBS quelora_foundation PkgConfig::BENCH_MINIZIP)
target_compile_definitions(foundation_archive_bench PRIVATE QUELORA_UNZIP_P="$<TARGET_FILE:quelora_unzip_p>")
add_dependencies(foundation_archive_bench quelora_unzip_p)

# What judging names by the fonts' ink costs in a world of 200 people. The
# client's fonts (tests/foundation/names/ClientNameFonts.h) ask Pango for the
# chat's text column.
pkg_check_modules(SHOWN_NAMES_BENCH_PANGO REQUIRED IMPORTED_TARGET pangocairo)
# Its look-alike crowd takes Unicode's look-alikes of letters from ICU.
pkg_check_modules(SHOWN_NAMES_BENCH_ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
quelora_bench(foundation_shown_names_bench
  SOURCES shown_names_bench.cpp
  LIBS quelora_foundation PkgConfig::SHOWN_NAMES_BENCH_PANGO PkgConfig::SHOWN_NAMES_BENCH_ICU)
