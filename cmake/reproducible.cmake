# The Windows build makes the release: the same source gives the same helper.exe, debug
# information, demo program and package wherever, whenever and by whomever it is built.
#
# Its one notion of time is TOVRA_SOURCE_DATE_EPOCH, read when the build is configured: the
# environment's SOURCE_DATE_EPOCH, else the time of the source tree's last commit, so that a
# rebuild of a tagged release gets the release's bytes without being told any number. The
# linker and objcopy stamp it into the PE headers; the package takes it for its summary
# information and its cabinet.
#
# Paths: the source tree is named "." and the build tree "build" in debug information and in
# __FILE__ (Boost's headers are reached through the build tree), here and in nghttp2's build.
if(NOT WIN32)
  return()
endif()

# Only git's metadata is read, and the build runs this tree's code anyway: a tree that another
# user owns (a mounted or copied checkout) is read too.
set(tovra_git git -c safe.directory=${PROJECT_SOURCE_DIR})

# Configures again when a commit, checkout or reset moves HEAD, so that the time follows it.
function(tovra_watch_git_head)
  execute_process(COMMAND ${tovra_git} rev-parse --absolute-git-dir
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE git_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
  foreach(file HEAD logs/HEAD)
    if(EXISTS ${git_dir}/${file})
      set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${git_dir}/${file})
    endif()
  endforeach()
endfunction()

# The time of the last commit of this source tree; empty when the tree is not the top of a
# git work tree (an unpacked archive, even one unpacked inside another project's checkout).
function(tovra_last_commit_time out)
  set(${out} "" PARENT_SCOPE)
  execute_process(COMMAND ${tovra_git} rev-parse --show-toplevel
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} RESULT_VARIABLE result
    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT result EQUAL 0)
    return()
  endif()
  file(REAL_PATH ${top} top)
  file(REAL_PATH ${PROJECT_SOURCE_DIR} source)
  if(NOT top STREQUAL source)
    return()
  endif()
  execute_process(COMMAND ${tovra_git} log -1 --format=%ct
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} RESULT_VARIABLE result
    OUTPUT_VARIABLE time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(result EQUAL 0)
    tovra_watch_git_head()
    set(${out} "${time}" PARENT_SCOPE)
  endif()
endfunction()

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(TOVRA_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
  set(epoch_origin "SOURCE_DATE_EPOCH")
else()
  tovra_last_commit_time(TOVRA_SOURCE_DATE_EPOCH)
  set(epoch_origin "the last commit")
  if(NOT TOVRA_SOURCE_DATE_EPOCH)
    message(FATAL_ERROR "The Windows build needs the release's time, and this source tree has no git "
      "history to take it from (or git is not installed): set SOURCE_DATE_EPOCH to it in seconds "
      "since 1970-01-01 UTC (a release's .buildinfo gives it as Source-Date-Epoch)")
  endif()
endif()
if(NOT TOVRA_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a number of seconds since 1970-01-01 UTC, got '${TOVRA_SOURCE_DATE_EPOCH}'")
endif()
message(STATUS "Release time: ${TOVRA_SOURCE_DATE_EPOCH} (from ${epoch_origin})")

set(TOVRA_PATH_MAP_FLAGS
  # The last map that matches wins, and the build tree may lie inside the source tree.
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
  -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:${TOVRA_PATH_MAP_FLAGS}>")

# ld and objcopy write SOURCE_DATE_EPOCH, when it is set, as the PE header's time stamp.
set(CMAKE_C_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${TOVRA_SOURCE_DATE_EPOCH})
set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_C_LINKER_LAUNCHER})
