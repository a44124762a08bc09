# Builds one Windows Installer package of the helper; run by the msi targets with
#   cmake -DHELPER=<helper.exe> -DVERSION=<x.y.z> -DOUTPUT=<package.msi> -DWORK_DIR=<dir>
#         -DOBJCOPY=<objcopy> -DSIGNING_CERT=<pem> -DSIGNING_KEY=<pem> -DTIMESTAMP_URL=<url>
#         -P build_msi.cmake
# The signing values may be empty: the package and its helper.exe then stay unsigned.
#
# WORK_DIR/helper.exe        the shipped helper: no debug information, signed for a release
# WORK_DIR/helper.exe.debug  its debug information, which debuggers find through the
#                            shipped file's debug link
cmake_minimum_required(VERSION 3.25)

set(here ${CMAKE_CURRENT_LIST_DIR})
set(shipped ${WORK_DIR}/helper.exe)
set(symbols ${WORK_DIR}/helper.exe.debug)
set(unsigned_package ${WORK_DIR}/unsigned.msi)
file(MAKE_DIRECTORY ${WORK_DIR})
file(REMOVE ${shipped} ${symbols} ${unsigned_package} ${OUTPUT})

function(run)
  execute_process(COMMAND ${ARGV} WORKING_DIRECTORY ${WORK_DIR} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# osslsigncode writes a signed copy; the copy then takes the original's place.
function(sign file description)
  if(NOT SIGNING_CERT)
    return()
  endif()
  set(options -certs ${SIGNING_CERT} -key ${SIGNING_KEY} -h sha256 -n ${description})
  if(TIMESTAMP_URL)
    list(APPEND options -ts ${TIMESTAMP_URL})
  endif()
  run(osslsigncode sign ${options} -in ${file} -out ${file}.signed)
  file(RENAME ${file}.signed ${file})
endfunction()

run(${OBJCOPY} --only-keep-debug ${HELPER} ${symbols})
run(${OBJCOPY} --strip-all --add-gnu-debuglink=${symbols} ${HELPER} ${shipped})
sign(${shipped} "Tovra Helper Service")

# wixl takes a file's source relative to its working directory only.
run(wixl --arch x64 -D Version=${VERSION} -D HelperExe=helper.exe -o ${unsigned_package} ${here}/helper.wxs)

set(queries)
file(STRINGS ${here}/service_recovery.sql lines)
foreach(line IN LISTS lines)
  if(line AND NOT line MATCHES "^--")
    list(APPEND queries -q ${line})
  endif()
endforeach()
# wixl leaves helper.exe unversioned in the File table, and Windows Installer decides by that
# version whether an installed copy is older; a versioned file carries no hash.
list(APPEND queries
  -q "UPDATE `File` SET `Version` = '${VERSION}.0', `Language` = '1033' WHERE `File` = 'HelperExe'"
  -q "DELETE FROM `MsiFileHash` WHERE `File_` = 'HelperExe'")
run(msibuild ${unsigned_package} ${queries})

sign(${unsigned_package} "Tovra Helper ${VERSION}")
file(RENAME ${unsigned_package} ${OUTPUT})
