# One warning policy for every target of ours: all warnings, and each one an error.
# -Wdate-time: the time of a build must not reach what it makes.
add_library(tovra_warnings INTERFACE)
target_compile_options(tovra_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wdate-time -Werror)

if(TOVRA_SANITIZE)
  add_compile_options(-fsanitize=${TOVRA_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  if(TOVRA_SANITIZE MATCHES "thread")
    # Asio's handler fences are std::atomic_thread_fence, which gcc warns ThreadSanitizer
    # cannot see; the runtime's own locks order the handlers it runs.
    add_compile_options(-Wno-tsan)
  endif()
  add_link_options(-fsanitize=${TOVRA_SANITIZE})
endif()

if(WIN32)
  # The executables must run on a machine that has no mingw runtime DLLs.
  add_link_options(-static -static-libgcc -static-libstdc++)
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
endif()
