# Benchmark of the texture loaders, and the small decode program it runs as
# the whole-process counterpart of djpeg. The program links only the
# libraries it uses, so that its start-up compares fairly.
find_package(JPEG REQUIRED)
add_executable(objectpath_texture_decode TextureDecode.cpp)
target_link_libraries(objectpath_texture_decode PRIVATE quelora_options quelora_objectpath)
target_link_options(objectpath_texture_decode PRIVATE -Wl,--as-needed -static-libstdc++ -static-libgcc)
quelora_bench(objectpath_texture_bench SOURCES TextureBench.cpp LIBS quelora_objectpath JPEG::JPEG)
add_dependencies(objectpath_texture_bench objectpath_texture_decode)
