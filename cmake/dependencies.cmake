# Third-party code, all from Debian's packages:
#   Boost.Asio (runtime), Boost.Beast (HTTP/1), Boost.JSON (start body), Boost.System (result type),
#   nghttp2 (HTTP/2), OpenSSL's libcrypto (SHA-256 on POSIX; BCrypt serves on Windows), GoogleTest.
find_package(Threads REQUIRED)

add_library(tovra_boost INTERFACE)
target_compile_definitions(tovra_boost INTERFACE
  BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION
  BOOST_ASIO_NO_DEPRECATED BOOST_JSON_NO_LIB BOOST_ALL_NO_LIB)
if(CMAKE_CROSSCOMPILING)
  # The cross compiler must not see /usr/include (it holds glibc's headers): it gets a
  # folder of its own that holds only a link to Boost's platform-independent headers.
  set(boost_only_dir ${CMAKE_BINARY_DIR}/boost-include)
  file(MAKE_DIRECTORY ${boost_only_dir})
  file(CREATE_LINK /usr/include/boost ${boost_only_dir}/boost SYMBOLIC)
  target_include_directories(tovra_boost SYSTEM INTERFACE ${boost_only_dir})
  target_link_libraries(tovra_boost INTERFACE ws2_32 mswsock bcrypt)
else()
  find_package(Boost 1.81 REQUIRED CONFIG)
  target_link_libraries(tovra_boost INTERFACE Boost::headers)
endif()
target_link_libraries(tovra_boost INTERFACE Threads::Threads)

if(WIN32)
  # Each test program runs in a Wine prefix of its own, under this folder (see wine-test).
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/wine-test ${CMAKE_BINARY_DIR}/wine-prefixes)
  include(cmake/nghttp2_from_debian_source.cmake)
else()
  # The static archives of Debian's -dev packages: a helper linked statically maps only the
  # code it runs (see tovra_add_helper).
  find_path(NGHTTP2_INCLUDE_DIR nghttp2/nghttp2.h REQUIRED)
  find_library(NGHTTP2_STATIC_LIBRARY libnghttp2.a REQUIRED)
  add_library(tovra_nghttp2 INTERFACE)
  target_include_directories(tovra_nghttp2 SYSTEM INTERFACE ${NGHTTP2_INCLUDE_DIR})
  target_link_libraries(tovra_nghttp2 INTERFACE ${NGHTTP2_STATIC_LIBRARY})
  find_library(CRYPTO_STATIC_LIBRARY libcrypto.a REQUIRED)
  add_library(tovra_crypto INTERFACE)
  target_link_libraries(tovra_crypto INTERFACE ${CRYPTO_STATIC_LIBRARY} ${CMAKE_DL_LIBS} Threads::Threads)
endif()

# GoogleTest from the sources that Debian's libgtest-dev ships, so that the cross build
# and the sanitizer builds get a copy compiled as they are.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
