# SEQ animations: the text and binary reader, the RWX SEQ animator and the
# RWX animated mesh that plays it.
quelora_test(engine_seq_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/seq/SeqLoaderTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/seq/RwxSeqAnimatorTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/seq/RwxAnimatedMeshTest.cpp
  LIBS quelora_engine quelora_test_recording_device)

quelora_fuzzer(seq
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_seq.cpp
  LIBS quelora_engine
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/seq)
