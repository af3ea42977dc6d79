# The release archive: `cmake --build --preset mingw --target package` writes
# orvex-launcher-<version>-win32.zip into the build folder, with launcher.exe as built (and
# signed, when it is) and README.txt for distributors at its top, and a .sha256 file beside it.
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
include(CPack)
