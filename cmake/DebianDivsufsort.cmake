# libdivsufsort for the Windows build of mkpatch: Debian ships no mingw-w64 build of it, so it is
# compiled here as a static library from Debian's own source package, the version of the host's
# libdivsufsort-dev, as the host's mkpatch uses it (the same suffix sorting gives the same
# patches). The source is fetched by apt once per build directory.
set(ORVANTA_DIVSUFSORT_DIR ${CMAKE_BINARY_DIR}/debian-libdivsufsort)
include(${CMAKE_CURRENT_LIST_DIR}/FetchDebianSource.cmake)
orvanta_fetch_debian_source(libdivsufsort libdivsufsort-dev ${ORVANTA_DIVSUFSORT_DIR} lib/divsufsort.c)

# Its headers are templates that its own build fills in after probing the compiler; mingw-w64
# has what Debian's build finds on Linux, so the answers are given here: 32-bit indexes (the
# library Debian ships as libdivsufsort3), a static library without DLL decorations.
set(divsufsort_source ${ORVANTA_DIVSUFSORT_DIR}/source)
set(divsufsort_include ${ORVANTA_DIVSUFSORT_DIR}/include)
file(READ ${divsufsort_source}/VERSION PROJECT_VERSION_FULL)
string(STRIP "${PROJECT_VERSION_FULL}" PROJECT_VERSION_FULL)
set(W64BIT "")
set(INCFILE "#include <inttypes.h>")
set(DIVSUFSORT_EXPORT "")
set(DIVSUFSORT_IMPORT "")
set(SAUCHAR_TYPE uint8_t)
set(SAINT32_TYPE int32_t)
set(SAINDEX_TYPE int32_t)
set(SAINT_PRId PRId32)
set(SAINDEX_PRId PRId32)
set(INLINE inline)
foreach(header INTTYPES_H STDDEF_H STDINT_H STDLIB_H STRING_H MEMORY_H SYS_TYPES_H)
  set(HAVE_${header} 1)
endforeach()
configure_file(${divsufsort_source}/include/divsufsort.h.cmake ${divsufsort_include}/divsufsort.h @ONLY)
configure_file(${divsufsort_source}/include/config.h.cmake ${divsufsort_include}/config.h)

add_library(divsufsort_static STATIC
  ${divsufsort_source}/lib/divsufsort.c
  ${divsufsort_source}/lib/sssort.c
  ${divsufsort_source}/lib/trsort.c
  ${divsufsort_source}/lib/utils.c
)
target_include_directories(divsufsort_static PRIVATE ${divsufsort_source}/include)
target_include_directories(divsufsort_static SYSTEM PUBLIC ${divsufsort_include})
target_compile_definitions(divsufsort_static PRIVATE HAVE_CONFIG_H=1)
target_compile_options(divsufsort_static PRIVATE -w)  # its code, its warnings
add_library(PkgConfig::DIVSUFSORT ALIAS divsufsort_static)
