# Archive extraction against unzip -p.
quelora_bench(foundation_archive_bench
  SOURCES archive_bench.cpp
  LIBS quelora_foundation)
