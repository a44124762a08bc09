# The approved executable's SHA-256 digest, built into the helper.
# Given: checked here. Not given: the build approves its own managed demo program, whose
# digest is known only once it is linked.
set(TOVRA_ALLOWED_DIGEST "" CACHE STRING "SHA-256 digest (64 lowercase hex characters) of the one executable the helper may start")

function(tovra_check_digest digest)
  if(NOT digest MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "TOVRA_ALLOWED_DIGEST must hold only lowercase hexadecimal characters (0-9, a-f), got '${digest}'")
  endif()
  string(LENGTH "${digest}" digest_length)
  if(NOT digest_length EQUAL 64)
    message(FATAL_ERROR "TOVRA_ALLOWED_DIGEST must be 64 characters long, got ${digest_length}")
  endif()
endfunction()

if(TOVRA_ALLOWED_DIGEST)
  tovra_check_digest("${TOVRA_ALLOWED_DIGEST}")
endif()

# tovra_add_approved_digest(<library> DIGEST <hex>)
# tovra_add_approved_digest(<library> EXECUTABLE <target>)
# An object library that defines ALLOWED_DIGEST: the given digest, or that of the named
# executable once it is linked. Every program that links the hub links exactly one of them
# directly, so that one build can make helpers that approve different programs. The
# library's property TOVRA_DIGEST_FILE names a file that holds the digest alone.
function(tovra_add_approved_digest library)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DIGEST;EXECUTABLE" "")
  set(source ${CMAKE_BINARY_DIR}/generated/${library}.cpp)
  set(digest_file ${CMAKE_BINARY_DIR}/generated/${library}.digest)
  set(writer ${PROJECT_SOURCE_DIR}/cmake/write_allowed_digest.cmake)
  if(arg_DIGEST)
    tovra_check_digest("${arg_DIGEST}")
    add_custom_command(OUTPUT ${source} ${digest_file}
      COMMAND ${CMAKE_COMMAND} -DDIGEST=${arg_DIGEST} -DOUTPUT=${source} -DDIGEST_OUTPUT=${digest_file}
              -P ${writer}
      DEPENDS ${writer}
      COMMENT "Approving the executable with digest ${arg_DIGEST}")
  else()
    add_custom_command(OUTPUT ${source} ${digest_file}
      COMMAND ${CMAKE_COMMAND} -DAPPROVED_FILE=$<TARGET_FILE:${arg_EXECUTABLE}> -DOUTPUT=${source}
              -DDIGEST_OUTPUT=${digest_file} -P ${writer}
      DEPENDS ${arg_EXECUTABLE} $<TARGET_FILE:${arg_EXECUTABLE}> ${writer}
      COMMENT "Approving ${arg_EXECUTABLE}")
  endif()
  add_library(${library} OBJECT ${source})
  target_link_libraries(${library} PRIVATE tovra_approval tovra_warnings)
  set_target_properties(${library} PROPERTIES TOVRA_DIGEST_FILE ${digest_file})
endfunction()
