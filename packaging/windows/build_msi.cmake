# Builds one Windows Installer package of the helper; run by the msi targets with
#   cmake -DHELPER=<helper.exe> -DVERSION=<x.y.z> -DOUTPUT=<package.msi> -DWORK_DIR=<dir>
#         -DOBJCOPY=<objcopy> -DPYTHON=<python3> -DSOURCE_DATE_EPOCH=<seconds>
#         -DSIGNING_CERT=<pem> -DSIGNING_KEY=<pem> -DTIMESTAMP_URL=<url>
#         -DNGHTTP2_SOURCE=<Debian version> -DDIGEST_FILE=<the approved digest's file>
#         -P build_msi.cmake
# The signing values may be empty: the package and its helper.exe then stay unsigned.
#
# WORK_DIR/helper.exe        the shipped helper: no debug information, signed for a release
# WORK_DIR/helper.exe.debug  its debug information, which debuggers find through the
#                            shipped file's debug link
# <OUTPUT>, .msi replaced by .buildinfo
#                            the release's time, the digest the helper approves, the Debian
#                            packages it was built with, and the digests of the three files
#                            above
include(${CMAKE_CURRENT_LIST_DIR}/packaging.cmake)

set(ENV{SOURCE_DATE_EPOCH} ${SOURCE_DATE_EPOCH})
set(shipped ${WORK_DIR}/helper.exe)
set(symbols ${WORK_DIR}/helper.exe.debug)
set(unsigned_package ${WORK_DIR}/unsigned.msi)
file(MAKE_DIRECTORY ${WORK_DIR})
file(REMOVE ${OUTPUT})

tovra_strip_helper(${OBJCOPY} ${HELPER} ${shipped} ${symbols})
tovra_sign(${shipped} "Tovra Helper Service" "${SIGNING_CERT}" "${SIGNING_KEY}" "${TIMESTAMP_URL}")
tovra_package_helper(${WORK_DIR} ${VERSION} ${unsigned_package})
tovra_sign(${unsigned_package} "Tovra Helper ${VERSION}" "${SIGNING_CERT}" "${SIGNING_KEY}" "${TIMESTAMP_URL}")
file(RENAME ${unsigned_package} ${OUTPUT})

string(REGEX REPLACE "\\.msi$" ".buildinfo" build_info ${OUTPUT})
file(STRINGS ${DIGEST_FILE} approved_digest)
tovra_write_build_info(${build_info} ${VERSION} ${approved_digest} "${NGHTTP2_SOURCE}"
  ${shipped} ${symbols} ${OUTPUT})
