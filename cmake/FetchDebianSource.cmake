# Fetches Debian's source package SOURCE_PACKAGE, at the version of the host's installed
# VERSION_OF package, into DIR/source with apt, once per build directory (when DIR/source/PROBE,
# a file of the source, is there already, nothing is fetched).
function(orvanta_fetch_debian_source source_package version_of dir probe)
  if(EXISTS ${dir}/source/${probe})
    return()
  endif()
  execute_process(COMMAND dpkg-query -W -f=\${source:Version} ${version_of}
                  OUTPUT_VARIABLE version ERROR_QUIET)
  message(STATUS "Fetching Debian's ${source_package} source ${version}")
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/cmake/fetch-debian-source.sh ${source_package} "${version}" ${dir}
                  RESULT_VARIABLE fetch_result)
  if(NOT fetch_result EQUAL 0)
    message(FATAL_ERROR "Could not fetch Debian's ${source_package} source package")
  endif()
endfunction()
