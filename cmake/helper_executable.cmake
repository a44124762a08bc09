# The product's version: the installer's and the helper's version resource.
set(TOVRA_VERSION "${PROJECT_VERSION}" CACHE STRING "Version of the helper and its installer: three numbers, major.minor.build")

# Windows Installer reads a product version as major (0-255), minor (0-255) and build (0-65535).
function(tovra_check_version version)
  if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$"
     OR CMAKE_MATCH_1 GREATER 255 OR CMAKE_MATCH_2 GREATER 255 OR CMAKE_MATCH_3 GREATER 65535)
    message(FATAL_ERROR "TOVRA_VERSION must be major.minor.build with major and minor at most 255 and build at most 65535, got '${version}'")
  endif()
endfunction()
tovra_check_version("${TOVRA_VERSION}")

# tovra_add_helper(<target> DIGEST_LIBRARY <library> VERSION <major.minor.build>)
# The helper program, approving the digest that <library> defines (see
# tovra_add_approved_digest; the helper's property TOVRA_DIGEST_FILE is the library's); on
# Windows it carries a version resource with <version>.
function(tovra_add_helper target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DIGEST_LIBRARY;VERSION" "")
  tovra_check_version("${arg_VERSION}")
  add_executable(${target} ${PROJECT_SOURCE_DIR}/src/main.cpp)
  # A console program on Windows: the SCM runs it as a service, and started by hand it can
  # still say on standard error why it cannot run.
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE OFF)
  target_link_libraries(${target} PRIVATE tovra_service_host ${arg_DIGEST_LIBRARY} tovra_warnings)
  get_target_property(digest_file ${arg_DIGEST_LIBRARY} TOVRA_DIGEST_FILE)
  set_target_properties(${target} PROPERTIES TOVRA_DIGEST_FILE ${digest_file})
  if(NOT WIN32 AND NOT TOVRA_SANITIZE)
    # Linked statically, as on Windows: a resident helper then holds only the pages of the
    # code it runs, not whole shared libraries (idle, 2.7 MiB against 5.6 MiB). glibc warns
    # at link time that its name lookups would need its shared libraries at run time; the
    # helper binds a literal address and looks up no names.
    target_link_options(${target} PRIVATE -static)
  endif()
  if(WIN32)
    set(version ${arg_VERSION})
    string(REPLACE "." "," version_numbers ${version})
    set(resource ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
    configure_file(${PROJECT_SOURCE_DIR}/src/service/windows/version.rc.in ${resource} @ONLY)
    target_sources(${target} PRIVATE ${resource})
  endif()
endfunction()
