# MD2 models: the reader and the key-frame mesh; the reader's fuzz target.
quelora_test(engine_md2_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/md2/MD2MeshTest.cpp
  LIBS quelora_engine quelora_test_recording_device)

quelora_fuzzer(md2
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_md2.cpp
  LIBS quelora_engine quelora_test_recording_device
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/md2)
