# Included where the launcher target is made: what makes it a file to ship.
include(${CMAKE_CURRENT_LIST_DIR}/Version.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Reproducible.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Sign.cmake)
orvex_version_resource(launcher launcher.rc)
orvex_check_manifest_version(${CMAKE_CURRENT_SOURCE_DIR}/launcher.manifest)
orvex_reproducible_link(launcher)
orvex_sign(launcher)
