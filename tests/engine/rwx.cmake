# RWX model reading: reader, builder, tessellation, flattener.
quelora_test(rwx_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/rwx/RwxReaderTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rwx/RwxModelBuilderTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rwx/RwxFlattenerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rwx/RwxLineScannerTest.cpp
  LIBS quelora_engine)

quelora_fuzzer(rwx
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_rwx.cpp
  LIBS quelora_engine
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/rwx)
