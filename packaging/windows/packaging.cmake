# The steps that make the Windows Installer package, for the scripts that build a release
# (build_msi.cmake) and that compare one with a rebuild (compare_release.cmake). Every step
# is deterministic: its only time is SOURCE_DATE_EPOCH, which the including script sets in
# its environment, and its only identifiers are derived from what the package is made of.
# The including script defines PYTHON: Debian's python3, which has libmsi's bindings.
cmake_minimum_required(VERSION 3.25)

set(TOVRA_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})

function(tovra_run)
  execute_process(COMMAND ${ARGV} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# <shipped>: <helper> without debug information, linked to <symbols> by a debug link (the
# symbols' file name, without its folder, and checksum), through which debuggers find them.
function(tovra_strip_helper objcopy helper shipped symbols)
  file(REMOVE ${shipped} ${symbols})
  tovra_run(${objcopy} --only-keep-debug ${helper} ${symbols})
  tovra_run(${objcopy} --strip-all --add-gnu-debuglink=${symbols} ${helper} ${shipped})
endfunction()

# Signs <file> in place with osslsigncode when a certificate is given.
function(tovra_sign file description cert key timestamp_url)
  if(NOT cert)
    return()
  endif()
  set(options -certs ${cert} -key ${key} -h sha256 -n ${description})
  if(timestamp_url)
    list(APPEND options -ts ${timestamp_url})
  endif()
  tovra_run(osslsigncode sign ${options} -in ${file} -out ${file}.signed)
  file(RENAME ${file}.signed ${file})
endfunction()

# The product code and the package code: name-based UUIDs of a digest of everything the
# package is made of, so that two different packages never share one and a rebuild of the
# same package gets the same ones. A new product code for every package is what lets each
# package upgrade the one installed before it.
function(tovra_package_codes shipped version product_out package_out)
  execute_process(COMMAND wixl --version OUTPUT_VARIABLE wixl_version COMMAND_ERROR_IS_FATAL ANY)
  set(made_of "version ${version}\nwixl ${wixl_version}")
  foreach(file ${shipped} ${TOVRA_PACKAGING_DIR}/helper.wxs ${TOVRA_PACKAGING_DIR}/service_recovery.sql
               ${TOVRA_PACKAGING_DIR}/packaging.cmake ${TOVRA_PACKAGING_DIR}/stamp_summary.py)
    file(SHA256 ${file} digest)
    get_filename_component(name ${file} NAME)
    string(APPEND made_of "\n${name} ${digest}")
  endforeach()
  string(SHA256 package_digest "${made_of}")
  set(namespace 9C1D4E7A-3B52-4F86-A0E9-5D2C7B841F63)
  string(UUID product NAMESPACE ${namespace} NAME "product ${package_digest}" TYPE SHA1 UPPER)
  string(UUID package NAMESPACE ${namespace} NAME "package ${package_digest}" TYPE SHA1 UPPER)
  set(${product_out} {${product}} PARENT_SCOPE)
  set(${package_out} {${package}} PARENT_SCOPE)
endfunction()

# Packages <work_dir>/helper.exe (as it ships: stripped, and signed for a release) as the
# unsigned package <output>.
function(tovra_package_helper work_dir version output)
  set(shipped ${work_dir}/helper.exe)
  file(REMOVE ${output})
  # The cabinet records the file's modification time.
  tovra_run(touch --date=@$ENV{SOURCE_DATE_EPOCH} ${shipped})
  tovra_package_codes(${shipped} ${version} product_code package_code)

  # wixl takes a file's source relative to its working directory only.
  execute_process(
    COMMAND wixl --arch x64 -D Version=${version} -D ProductCode=${product_code}
            -D HelperExe=helper.exe -o ${output} ${TOVRA_PACKAGING_DIR}/helper.wxs
    WORKING_DIRECTORY ${work_dir} COMMAND_ERROR_IS_FATAL ANY)

  set(queries)
  file(STRINGS ${TOVRA_PACKAGING_DIR}/service_recovery.sql lines)
  foreach(line IN LISTS lines)
    if(line AND NOT line MATCHES "^--")
      list(APPEND queries -q ${line})
    endif()
  endforeach()
  # wixl leaves helper.exe unversioned in the File table, and Windows Installer decides by
  # that version whether an installed copy is older; a versioned file carries no hash.
  list(APPEND queries
    -q "UPDATE `File` SET `Version` = '${version}.0', `Language` = '1033' WHERE `File` = 'HelperExe'"
    -q "DELETE FROM `MsiFileHash` WHERE `File_` = 'HelperExe'")
  tovra_run(msibuild ${output} ${queries})

  tovra_run(${PYTHON} ${TOVRA_PACKAGING_DIR}/stamp_summary.py
    ${output} ${package_code} $ENV{SOURCE_DATE_EPOCH})
endfunction()

# The Debian packages whose files shape a release's bytes: compiler, runtime and headers,
# binutils, Boost's headers, and the packaging tools with the libraries that write the
# package's compound file and cabinet.
set(TOVRA_BUILD_TOOLS
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix-runtime
  mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 libboost1.81-dev cmake
  wixl wixl-data msitools libmsi0 gir1.2-libmsi-1.0 libgcab-1.0-0 libgsf-1-114 osslsigncode)

# <output>: what a rebuild needs to get the same bytes (the time, the approved digest, the
# tools and nghttp2's source package) and the digests to compare them with, in the form of
# Debian's .buildinfo.
function(tovra_write_build_info output version approved_digest nghttp2_source)
  execute_process(COMMAND dpkg-query -W "-f= \${Package} (= \${Version})\n" ${TOVRA_BUILD_TOOLS}
    OUTPUT_VARIABLE tools COMMAND_ERROR_IS_FATAL ANY)
  set(checksums "")
  foreach(file ${ARGN})
    file(SHA256 ${file} digest)
    file(SIZE ${file} size)
    get_filename_component(name ${file} NAME)
    string(APPEND checksums " ${digest} ${size} ${name}\n")
  endforeach()
  file(WRITE ${output} "Format: 1.0
Version: ${version}
Source-Date-Epoch: $ENV{SOURCE_DATE_EPOCH}
Approved-Digest: ${approved_digest}
Nghttp2-Source: nghttp2 (= ${nghttp2_source})
Build-Tools:
${tools}Checksums-Sha256:
${checksums}")
endfunction()
