# The version is set once, in project(VERSION). The version resource takes it from a header
# written here, and the manifest, which holds it too, must agree.

# The version as four numbers: one that project(VERSION) leaves out is 0.
function(orvex_version_numbers out)
  set(numbers)
  foreach(field MAJOR MINOR PATCH TWEAK)
    set(n "${PROJECT_VERSION_${field}}")
    if(n STREQUAL "")
      set(n 0)
    endif()
    list(APPEND numbers ${n})
  endforeach()
  set(${out} ${numbers} PARENT_SCOPE)
endfunction()

# Gives target (whose resource script is rc) the generated orvex_version.h.
function(orvex_version_resource target rc)
  orvex_version_numbers(numbers)
  list(JOIN numbers "," ORVEX_VERSION_BINARY)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/generated)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.h.in ${dir}/orvex_version.h @ONLY)
  target_include_directories(${target} PRIVATE ${dir})
  set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${dir}/orvex_version.h)
endfunction()

# The manifest's assemblyIdentity version is the same four numbers.
function(orvex_check_manifest_version manifest)
  orvex_version_numbers(numbers)
  list(JOIN numbers "." want)
  file(READ ${manifest} text)
  string(REGEX MATCH "<assemblyIdentity[^>]* version=\"([^\"]*)\"" found "${text}")
  if(NOT CMAKE_MATCH_1 STREQUAL want)
    message(FATAL_ERROR "${manifest}: assemblyIdentity version is \"${CMAKE_MATCH_1}\", but the project's is ${want}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${manifest})
endfunction()
