# Foundation core: preferences, paths, threads and queues, settings,
# scheduler, teleport locations, string helpers and the log.
set(_core ${CMAKE_CURRENT_SOURCE_DIR})

quelora_test(foundation_config_file SOURCES ${_core}/config_file_test.cpp LIBS quelora_foundation)
quelora_test(foundation_config_file_threads SOURCES ${_core}/config_file_threads_test.cpp
  LIBS quelora_foundation THREADED)
quelora_test(foundation_paths SOURCES ${_core}/paths_test.cpp LIBS quelora_foundation)
quelora_test(foundation_mutex_queue SOURCES ${_core}/mutex_queue_test.cpp LIBS quelora_foundation THREADED)
quelora_test(foundation_settings SOURCES ${_core}/settings_test.cpp LIBS quelora_foundation)
quelora_test(foundation_task_scheduler SOURCES ${_core}/task_scheduler_test.cpp
  LIBS quelora_foundation THREADED)
quelora_test(foundation_coordinate_parser SOURCES ${_core}/coordinate_parser_test.cpp LIBS quelora_foundation)
quelora_test(foundation_string_util SOURCES ${_core}/string_util_test.cpp LIBS quelora_foundation)
quelora_test(foundation_log SOURCES ${_core}/log_test.cpp LIBS quelora_foundation THREADED)

quelora_fuzzer(coordinate_parser SOURCES ${_core}/fuzz_coordinate_parser.cpp LIBS quelora_foundation
  CORPUS ${_core}/fuzz/corpus/coordinate_parser)
quelora_fuzzer(base64 SOURCES ${_core}/fuzz_base64.cpp LIBS quelora_foundation
  CORPUS ${_core}/fuzz/corpus/base64)
quelora_fuzzer(config_text SOURCES ${_core}/fuzz/fuzz_config_text.cpp LIBS quelora_foundation
  CORPUS ${_core}/fuzz/corpus/config_text)
quelora_fuzzer(setting_converters SOURCES ${_core}/fuzz/fuzz_setting_converters.cpp LIBS quelora_foundation
  CORPUS ${_core}/fuzz/corpus/setting_converters)
quelora_fuzzer(string_tokens SOURCES ${_core}/fuzz/fuzz_string_tokens.cpp LIBS quelora_foundation
  CORPUS ${_core}/fuzz/corpus/string_tokens)
quelora_test(foundation_heap_policy SOURCES ${_core}/heap_policy_test.cpp LIBS quelora_foundation)
quelora_test(foundation_web_address SOURCES ${_core}/web_address_test.cpp LIBS quelora_foundation)
quelora_fuzzer(web_address SOURCES ${_core}/fuzz/fuzz_web_address.cpp LIBS quelora_foundation
  CORPUS ${_core}/fuzz/corpus/web_address)
find_package(PkgConfig REQUIRED)
pkg_check_modules(STRANGER_TEXT_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
quelora_test(foundation_stranger_text SOURCES ${_core}/stranger_text_test.cpp
  LIBS quelora_foundation PkgConfig::STRANGER_TEXT_GLIB)
# The tests that draw names as the client does (ClientNameFonts.h) ask
# Pango for the chat's text column.
pkg_check_modules(NAME_DRAWING_PANGO REQUIRED IMPORTED_TARGET pangocairo)
quelora_fuzzer(stranger_text SOURCES ${_core}/fuzz/fuzz_stranger_text.cpp ${_core}/TextLibrarySuppressions.cpp
  LIBS quelora_foundation PkgConfig::STRANGER_TEXT_GLIB PkgConfig::NAME_DRAWING_PANGO
  CORPUS ${_core}/fuzz/corpus/stranger_text)
# Names made to pass for alice where the client draws them: a search.
quelora_fuzzer(name_forgery SOURCES ${_core}/fuzz/fuzz_name_forgery.cpp ${_core}/TextLibrarySuppressions.cpp
  LIBS quelora_foundation PkgConfig::NAME_DRAWING_PANGO CORPUS ${_core}/fuzz/corpus/name_forgery)
quelora_test(foundation_badges SOURCES ${_core}/badges_test.cpp LIBS quelora_foundation)
quelora_test(foundation_option_reader SOURCES ${_core}/option_reader_test.cpp LIBS quelora_foundation)
# The names' test takes Unicode's look-alikes of letters from ICU itself.
pkg_check_modules(SHOWN_NAMES_ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
quelora_test(foundation_shown_names SOURCES ${_core}/shown_names_test.cpp
  LIBS quelora_foundation PkgConfig::SHOWN_NAMES_ICU THREADED)
# The index of names against comparing each with each.
quelora_test(foundation_name_index SOURCES ${_core}/name_index_test.cpp ${_core}/TextLibrarySuppressions.cpp
  LIBS quelora_foundation PkgConfig::SHOWN_NAMES_ICU PkgConfig::NAME_DRAWING_PANGO)
# The ink of a name's picture against the pixel compare it stands before.
quelora_test(foundation_name_ink SOURCES ${_core}/name_ink_test.cpp ${_core}/TextLibrarySuppressions.cpp
  LIBS quelora_foundation PkgConfig::SHOWN_NAMES_ICU PkgConfig::NAME_DRAWING_PANGO)
quelora_test(foundation_name_drawing SOURCES ${_core}/name_drawing_test.cpp ${_core}/TextLibrarySuppressions.cpp
  LIBS quelora_foundation PkgConfig::STRANGER_TEXT_GLIB PkgConfig::SHOWN_NAMES_ICU PkgConfig::NAME_DRAWING_PANGO)
quelora_test(foundation_name_drawing_threads
  SOURCES ${_core}/name_drawing_threads_test.cpp ${_core}/TextLibrarySuppressions.cpp
  LIBS quelora_foundation THREADED)
# The names' rules under a desktop's fonts (Noto): the suite's second font set.
pkg_check_modules(NAME_DRAWING_FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
quelora_test(foundation_name_drawing_desktop
  SOURCES ${_core}/name_drawing_desktop_test.cpp ${_core}/TextLibrarySuppressions.cpp
  LIBS quelora_foundation PkgConfig::NAME_DRAWING_FONTCONFIG PkgConfig::NAME_DRAWING_PANGO)
set_property(TEST foundation_name_drawing_desktop APPEND PROPERTY ENVIRONMENT
  "FONTCONFIG_FILE=${QUELORA_DESKTOP_FONTS_CONF}")
