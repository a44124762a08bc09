# Compares a released package, signed or not, with this source's rebuild of it:
#   cmake -DRELEASE=<TovraHelper-x.y.z-x64.msi> -DHELPER=<the rebuild's linked helper.exe>
#         -DVERSION=<x.y.z> -DWORK_DIR=<dir> -DOBJCOPY=<objcopy> -DPYTHON=<python3>
#         -DSOURCE_DATE_EPOCH=<seconds> [-DCA_FILE=<pem>] -P compare_release.cmake
# CA_FILE: the certificates the release's signatures are checked against when they are
# attached, if not the system's.
#
# A signature adds bytes that only the release's key can make, and removing it does not give
# back the bytes that were signed (osslsigncode rewrites the package's compound file). So the
# comparison goes the other way: the release's signatures are attached to the rebuild, and the
# result must be the release, byte for byte. First helper.exe: the rebuild's, with the
# signature of the release's copy, must be that copy. Then the package: built around that
# signed helper.exe, with the release package's signature, it must be the release.
# An unsigned release is compared as it is.
include(${CMAKE_CURRENT_LIST_DIR}/packaging.cmake)

set(ENV{SOURCE_DATE_EPOCH} ${SOURCE_DATE_EPOCH})
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/release ${WORK_DIR}/rebuild)

# <rebuilt> with <release>'s signature, if it has one, as <output>.
function(attach_release_signature release rebuilt output)
  execute_process(COMMAND osslsigncode extract-signature -in ${release} -out ${output}.signature
    RESULT_VARIABLE unsigned OUTPUT_QUIET ERROR_QUIET)
  if(unsigned)
    file(COPY_FILE ${rebuilt} ${output})
  else()
    set(trust)
    if(CA_FILE)
      set(trust -CAfile ${CA_FILE})
    endif()
    execute_process(
      COMMAND osslsigncode attach-signature ${trust} -sigin ${output}.signature -in ${rebuilt} -out ${output}
      RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE said)
    if(failed)
      message(FATAL_ERROR "The release's signature does not fit the rebuild of ${release}:\n${said}")
    endif()
  endif()
endfunction()

function(expect_identical release rebuilt what)
  execute_process(COMMAND cmp ${release} ${rebuilt} RESULT_VARIABLE differ OUTPUT_VARIABLE where)
  if(differ)
    message(FATAL_ERROR "${what} differs from the release: ${where}")
  endif()
  file(SHA256 ${release} digest)
  message(STATUS "${what}: identical to the release (SHA-256 ${digest})")
endfunction()

tovra_run(msiextract --directory ${WORK_DIR}/release ${RELEASE} OUTPUT_QUIET)
file(GLOB_RECURSE released_helper ${WORK_DIR}/release/helper.exe)
if(NOT released_helper)
  message(FATAL_ERROR "${RELEASE} holds no helper.exe")
endif()

tovra_strip_helper(${OBJCOPY} ${HELPER} ${WORK_DIR}/helper.exe ${WORK_DIR}/helper.exe.debug)
attach_release_signature(${released_helper} ${WORK_DIR}/helper.exe ${WORK_DIR}/rebuild/helper.exe)
expect_identical(${released_helper} ${WORK_DIR}/rebuild/helper.exe "helper.exe")

tovra_package_helper(${WORK_DIR}/rebuild ${VERSION} ${WORK_DIR}/unsigned.msi)
attach_release_signature(${RELEASE} ${WORK_DIR}/unsigned.msi ${WORK_DIR}/rebuild.msi)
expect_identical(${RELEASE} ${WORK_DIR}/rebuild.msi "the package")
