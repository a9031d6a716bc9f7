# RWX reading (text, builder, tessellation, flattening) on a generated corpus.
quelora_bench(rwx_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RwxBench.cpp ${CMAKE_CURRENT_LIST_DIR}/RwxCorpusGenerator.cpp
  LIBS quelora_engine)

# The same corpus as files, for timing a peer loader on it (rwx-peer-compare.sh).
add_executable(rwx_corpus_write ${CMAKE_CURRENT_LIST_DIR}/RwxCorpusWriter.cpp ${CMAKE_CURRENT_LIST_DIR}/RwxCorpusGenerator.cpp)
target_link_libraries(rwx_corpus_write PRIVATE quelora_options)
