# RWX reading (text, builder, tessellation, flattening) on a generated corpus.
quelora_bench(rwx_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RwxBench.cpp ${CMAKE_CURRENT_LIST_DIR}/RwxCorpusGenerator.cpp
  LIBS quelora_engine)
