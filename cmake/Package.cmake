# The release archive: `cmake --build --preset mingw --target package` writes
# orvex-launcher-<version>-win32.zip into the build folder, with launcher.exe as built (and
# signed, when it is) and README.txt for distributors at its top, and a .sha256 file beside it.
# The archive needs launcher.exe alone: not every test (whose build runs them under Wine to list
# their cases), so the package target leaves out the rest of the build and builds the launcher
# as its install's first step.
set(CMAKE_SKIP_PACKAGE_ALL_DEPENDENCY ON)
install(CODE "
  execute_process(COMMAND \"${CMAKE_COMMAND}\" --build \"${CMAKE_BINARY_DIR}\" --target launcher RESULT_VARIABLE built)
  if(NOT built EQUAL 0)
    message(FATAL_ERROR \"package: launcher.exe could not be built\")
  endif()")
configure_file(${PROJECT_SOURCE_DIR}/packaging/README.txt.in ${CMAKE_BINARY_DIR}/packaging/README.txt @ONLY NEWLINE_STYLE CRLF)
install(TARGETS launcher RUNTIME DESTINATION .)
install(FILES ${CMAKE_BINARY_DIR}/packaging/README.txt DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_PACKAGE_NAME orvex-launcher)
set(CPACK_PACKAGE_VENDOR Volcor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME orvex-launcher-${PROJECT_VERSION}-win32)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/")
# A signature without a time stamp stops validating when its certificate expires, and the
# archive goes out to users: a signed archive needs the time stamp, checked before it is made.
orvex_signing_on(signed)
if(signed AND ORVEX_SIGN_TIMESTAMP_URL STREQUAL "")
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/packaging/refuse-untimestamped.cmake CONTENT
       [[message(FATAL_ERROR "package: launcher.exe is signed without a time stamp; set ORVEX_SIGN_TIMESTAMP_URL")]])
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_BINARY_DIR}/packaging/refuse-untimestamped.cmake)
endif()
# The same source gives the same archive, and so the same .sha256: CPack's zip holds each file's
# time, owner and mode, so it is written again with fixed ones (SOURCE_DATE_EPOCH's time when
# configuring sees it set, as the exe's header does) before its digest is taken.
find_program(ORVEX_PYTHON3 python3 REQUIRED)
set(ORVEX_ZIP_EPOCH 0)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ORVEX_ZIP_EPOCH $ENV{SOURCE_DATE_EPOCH})
endif()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/packaging/reproducible-zip.cmake CONTENT [[
foreach(archive IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND "@ORVEX_PYTHON3@" "@PROJECT_SOURCE_DIR@/cmake/reproducible-zip.py" "${archive}" "@ORVEX_ZIP_EPOCH@"
                  RESULT_VARIABLE written)
  if(NOT written EQUAL 0)
    message(FATAL_ERROR "package: ${archive} could not be written again with fixed times")
  endif()
endforeach()
]] @ONLY)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_BINARY_DIR}/packaging/reproducible-zip.cmake)
include(CPack)
