# libbz2 for the Windows build: Debian ships no mingw-w64 build of it, so it is compiled here as
# a static library from Debian's own bzip2 source package, the version of the host's libbz2.
# The source is fetched by apt once per build directory.
set(ORVANTA_BZIP2_DIR ${CMAKE_BINARY_DIR}/debian-bzip2)
include(${CMAKE_CURRENT_LIST_DIR}/FetchDebianSource.cmake)
orvanta_fetch_debian_source(bzip2 libbz2-dev ${ORVANTA_BZIP2_DIR} bzlib.c)

set(bzip2_source ${ORVANTA_BZIP2_DIR}/source)
add_library(bz2_static STATIC
  ${bzip2_source}/blocksort.c
  ${bzip2_source}/huffman.c
  ${bzip2_source}/crctable.c
  ${bzip2_source}/randtable.c
  ${bzip2_source}/compress.c
  ${bzip2_source}/decompress.c
  ${bzip2_source}/bzlib.c
)
target_include_directories(bz2_static SYSTEM PUBLIC ${bzip2_source})
# BZ_EXPORT: bzlib.h then declares plain functions, not pointers for loading a DLL.
target_compile_definitions(bz2_static PUBLIC BZ_EXPORT)
target_compile_options(bz2_static PRIVATE -w)  # its code, its warnings
add_library(BZip2::BZip2 ALIAS bz2_static)
