# Two clean builds of one commit give the same bytes. The PE header holds no link time
# (0), or SOURCE_DATE_EPOCH's when the configure step sees it set. ld reads that variable
# itself at link time, so the value seen here is handed to the link step, whatever the
# environment of a later build holds.
function(orvex_reproducible_link target)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
      message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a number of seconds, not \"$ENV{SOURCE_DATE_EPOCH}\"")
    endif()
    target_link_options(${target} PRIVATE -Wl,--insert-timestamp)
    set_property(TARGET ${target} PROPERTY CXX_LINKER_LAUNCHER
                 ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=$ENV{SOURCE_DATE_EPOCH})
  else()
    target_link_options(${target} PRIVATE -Wl,--no-insert-timestamp)
  endif()
endfunction()
