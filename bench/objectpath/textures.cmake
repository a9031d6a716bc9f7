# Benchmark of the texture loaders.
find_package(JPEG REQUIRED)
quelora_bench(objectpath_texture_bench SOURCES TextureBench.cpp LIBS quelora_objectpath JPEG::JPEG)
