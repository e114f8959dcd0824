# The window's DLLs (user32, gdi32, shell32, ole32) are loaded when the program first calls into
# them, not when it starts: an unattended run never draws a window, and under Wine loading and
# starting user32 alone is about half of a small patcher's start. Each gets an import library of
# the delay-load kind, made at configure time by the toolchain's dlltool from the names that
# mingw-w64's own import library exports; mingw-w64's delayimp loads the DLL at the first call.
# The program sets the DLL search to the system folder before anything else, so a DLL loaded
# late comes from there as one loaded at the start would.
find_program(ORVANTA_DLLTOOL NAMES ${ORVANTA_MINGW_PREFIX}-dlltool REQUIRED)
find_program(ORVANTA_MINGW_NM NAMES ${ORVANTA_MINGW_PREFIX}-nm REQUIRED)

# Defines the imported library orvanta_delayed_<dll> (dll: user32, ...).
function(orvanta_delay_loaded_dll dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=lib${dll}.a
                  OUTPUT_VARIABLE import OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${ORVANTA_MINGW_NM} -g --defined-only ${import}
                  OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "I __imp_[A-Za-z0-9_@]+" imports "${symbols}")
  list(TRANSFORM imports REPLACE "^I __imp_" "")
  list(REMOVE_DUPLICATES imports)
  list(JOIN imports "\n" exports)
  set(dir ${CMAKE_BINARY_DIR}/delay-loaded)
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/${dll}.def "LIBRARY ${dll}.dll\nEXPORTS\n${exports}\n")
  execute_process(COMMAND ${ORVANTA_DLLTOOL} --input-def ${dir}/${dll}.def --dllname ${dll}.dll
                          --output-delaylib ${dir}/lib${dll}-delayed.a
                  COMMAND_ERROR_IS_FATAL ANY)
  add_library(orvanta_delayed_${dll} STATIC IMPORTED GLOBAL)
  set_target_properties(orvanta_delayed_${dll} PROPERTIES IMPORTED_LOCATION ${dir}/lib${dll}-delayed.a
                                                         INTERFACE_LINK_LIBRARIES delayimp)
endfunction()

foreach(dll user32 gdi32 shell32 ole32)
  orvanta_delay_loaded_dll(${dll})
endforeach()
