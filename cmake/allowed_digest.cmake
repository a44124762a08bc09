# The approved executable's SHA-256 digest, built into the helper.
# Given: checked here. Not given: the build approves its own managed demo program, whose
# digest is known only once it is linked (see src/service/hub/CMakeLists.txt).
set(TOVRA_ALLOWED_DIGEST "" CACHE STRING "SHA-256 digest (64 lowercase hex characters) of the one executable the helper may start")
if(TOVRA_ALLOWED_DIGEST AND NOT TOVRA_ALLOWED_DIGEST MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "TOVRA_ALLOWED_DIGEST must hold only lowercase hexadecimal characters (0-9, a-f), got '${TOVRA_ALLOWED_DIGEST}'")
endif()
if(TOVRA_ALLOWED_DIGEST)
  string(LENGTH "${TOVRA_ALLOWED_DIGEST}" digest_length)
  if(NOT digest_length EQUAL 64)
    message(FATAL_ERROR "TOVRA_ALLOWED_DIGEST must be 64 characters long, got ${digest_length}")
  endif()
endif()
