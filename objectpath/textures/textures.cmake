# Texture kinds, decoders and sign rendering; part of quelora_objectpath.
# Included from objectpath/CMakeLists.txt after the library is declared.
find_package(PkgConfig REQUIRED)
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
find_package(GIF REQUIRED)
pkg_check_modules(QUELORA_SIGN_TEXT REQUIRED IMPORTED_TARGET pangocairo cairo)
pkg_check_modules(QUELORA_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)

target_link_libraries(quelora_objectpath
  PUBLIC quelora_render_device
  PRIVATE JPEG::JPEG PNG::PNG GIF::GIF PkgConfig::QUELORA_SIGN_TEXT ${CMAKE_DL_LIBS})
# gdk-pixbuf is opened at run time (PixbufLibrary.h): its headers only.
target_include_directories(quelora_objectpath SYSTEM PRIVATE ${QUELORA_PIXBUF_INCLUDE_DIRS})
