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
quelora_test(foundation_option_reader SOURCES ${_core}/option_reader_test.cpp LIBS quelora_foundation)
