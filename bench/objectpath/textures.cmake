# Benchmark of the texture loaders, and the small decode program it runs as
# the whole-process counterpart of djpeg. The program links only the
# libraries it uses, so that its start-up compares fairly. It is linked at a
# fixed address: the C++ runtime and the loader in it would otherwise have
# a few thousand pointers relocated at every start (djpeg, in C, has next
# to none), a start-up cost of the program and not of decoding.
find_package(JPEG REQUIRED)
add_executable(objectpath_texture_decode TextureDecode.cpp)
target_link_libraries(objectpath_texture_decode PRIVATE quelora_options quelora_objectpath)
target_link_options(objectpath_texture_decode PRIVATE -Wl,--as-needed -static-libstdc++ -static-libgcc -no-pie)
quelora_bench(objectpath_texture_bench SOURCES TextureBench.cpp LIBS quelora_objectpath JPEG::JPEG)
add_dependencies(objectpath_texture_bench objectpath_texture_decode)
# The codecs djpeg does not have (PNG, GIF, and zlib under them) go into the
# program statically where Debian ships the archives, so that it maps the
# one shared codec library djpeg maps, libjpeg, and its start-up compares
# like with like.
find_library(QUELORA_PNG_ARCHIVE libpng16.a)
find_library(QUELORA_GIF_ARCHIVE libgif.a)
find_library(QUELORA_Z_ARCHIVE libz.a)
if(QUELORA_PNG_ARCHIVE AND QUELORA_GIF_ARCHIVE AND QUELORA_Z_ARCHIVE)
  target_link_libraries(objectpath_texture_decode PRIVATE
    ${QUELORA_PNG_ARCHIVE} ${QUELORA_GIF_ARCHIVE} ${QUELORA_Z_ARCHIVE} m)
endif()
