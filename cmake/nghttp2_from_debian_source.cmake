# libnghttp2 for the Windows build: Debian's source package, fetched with apt-get source
# when the build is configured, built as a static library with the same cross toolchain.
include(ExternalProject)

set(nghttp2_dir ${CMAKE_BINARY_DIR}/_deps/nghttp2)
file(GLOB nghttp2_tarball ${nghttp2_dir}/nghttp2_*.orig.tar.*)
if(NOT nghttp2_tarball)
  file(MAKE_DIRECTORY ${nghttp2_dir})
  execute_process(COMMAND apt-get source --download-only nghttp2
                  WORKING_DIRECTORY ${nghttp2_dir} RESULT_VARIABLE fetch_result OUTPUT_QUIET)
  file(GLOB nghttp2_tarball ${nghttp2_dir}/nghttp2_*.orig.tar.*)
  if(NOT fetch_result EQUAL 0 OR NOT nghttp2_tarball)
    message(FATAL_ERROR "apt-get source nghttp2 failed: run scripts/install-deps.sh, which enables Debian's source index")
  endif()
endif()

# The source package's Debian version, for the release's build information.
file(GLOB nghttp2_dsc ${nghttp2_dir}/nghttp2_*.dsc)
string(REGEX REPLACE ".*/nghttp2_(.*)\\.dsc$" "\\1" TOVRA_NGHTTP2_SOURCE_VERSION "${nghttp2_dsc}")

# Compiled with the project's path maps: its file names reach the helper like ours.
string(JOIN " " nghttp2_c_flags ${TOVRA_PATH_MAP_FLAGS})
set(nghttp2_install ${nghttp2_dir}/install)
ExternalProject_Add(nghttp2_build
  URL ${nghttp2_tarball}
  PREFIX ${nghttp2_dir}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_C_FLAGS=${nghttp2_c_flags}
    -DCMAKE_INSTALL_PREFIX=${nghttp2_install}
    -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF
  BUILD_BYPRODUCTS ${nghttp2_install}/lib/libnghttp2.a
  DOWNLOAD_EXTRACT_TIMESTAMP ON)

file(MAKE_DIRECTORY ${nghttp2_install}/include)
add_library(tovra_nghttp2 STATIC IMPORTED GLOBAL)
set_target_properties(tovra_nghttp2 PROPERTIES
  IMPORTED_LOCATION ${nghttp2_install}/lib/libnghttp2.a
  INTERFACE_INCLUDE_DIRECTORIES ${nghttp2_install}/include
  INTERFACE_COMPILE_DEFINITIONS NGHTTP2_STATICLIB)
add_dependencies(tovra_nghttp2 nghttp2_build)
