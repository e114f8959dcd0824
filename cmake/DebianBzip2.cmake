# libbz2 for the Windows build: Debian ships no mingw-w64 build of it, so it is compiled here as
# a static library from Debian's own bzip2 source package, the version of the host's libbz2.
# The source is fetched by apt once per build directory.
set(ORVANTA_BZIP2_DIR ${CMAKE_BINARY_DIR}/debian-bzip2)
if(NOT EXISTS ${ORVANTA_BZIP2_DIR}/source/bzlib.c)
  execute_process(COMMAND dpkg-query -W -f=\${source:Version} libbz2-dev
                  OUTPUT_VARIABLE bzip2_version ERROR_QUIET)
  message(STATUS "Fetching Debian's bzip2 source ${bzip2_version}")
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/cmake/fetch-debian-source.sh bzip2 "${bzip2_version}"
                          ${ORVANTA_BZIP2_DIR}
                  RESULT_VARIABLE fetch_result)
  if(NOT fetch_result EQUAL 0)
    message(FATAL_ERROR "Could not fetch Debian's bzip2 source package")
  endif()
endif()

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
