# Debian packages made by `cpack -G DEB`: what each one carries beyond the
# files that `cmake --install` puts in place. Included before CPack.
#
# Every package, one or several (cpack components), gets at build time:
# share/doc/PACKAGE/copyright, made from LICENSE in the machine-readable
# format; share/doc/PACKAGE/changelog.Debian.gz from debian/changelog, whose
# latest entry has to be the package's version; its manual pages compressed;
# its programs and libraries without the sections that only say which
# compiler made them.
#
# nadri_debian_service([COMPONENT NAME]) gives the package that holds the
# service unit (with COMPONENT that component's package) the maintainer
# scripts that create the user and the folder on configure and stop the
# server on removal, and the dependency on systemd-sysusers. Call it after
# the package's Depends are set.

set(NADRI_DEBIAN_DIR ${CMAKE_CURRENT_LIST_DIR}/debian)

find_program(NADRI_GZIP gzip)
if(CMAKE_STRIP)
  set(NADRI_STRIP ${CMAKE_STRIP})
else()
  find_program(NADRI_STRIP strip)
endif()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/cpack_debian.cmake CONTENT [[
set(licence_file "@CMAKE_SOURCE_DIR@/LICENSE")
set(changelog_file "@NADRI_DEBIAN_DIR@/changelog")
set(gzip "@NADRI_GZIP@")
set(strip "@NADRI_STRIP@")
foreach(tool gzip strip)
  if(NOT ${tool})
    message(FATAL_ERROR "the Debian package needs ${tool}")
  endif()
endforeach()

# The changelog has to tell of this version.
file(STRINGS "${changelog_file}" latest LIMIT_COUNT 1)
set(version "${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
if(NOT latest MATCHES "^[a-z0-9.+-]+ \\(([^)]+)\\) ")
  message(FATAL_ERROR "${changelog_file}: no version in its first line")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL version)
  message(FATAL_ERROR "${changelog_file}: the latest entry is ${CMAKE_MATCH_1}, the package ${version}; add an entry for ${version}")
endif()

# copyright: the licence's notice as the Copyright field, its text as the
# Expat licence (Debian's name for it), each line indented, empty ones as ".".
file(READ "${licence_file}" licence)
if(NOT licence MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
  message(FATAL_ERROR "${licence_file}: no copyright line followed by the licence")
endif()
set(holder "${CMAKE_MATCH_1}")
string(REGEX REPLACE "\n\n" "\n.\n" text "${CMAKE_MATCH_2}")
string(REGEX REPLACE "\n" "\n " text " ${text}")
string(TOLOWER "${CPACK_PACKAGE_NAME}" upstream)
set(copyright "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${upstream}
Upstream-Contact: ${CPACK_DEBIAN_PACKAGE_MAINTAINER}

Files: *
Copyright: ${holder}
License: Expat
${text}
")

# The staged tree of each package and the package's name: one tree, or with
# components one below each component's (or group's) folder.
set(roots)
set(names)
string(TOLOWER "${CPACK_DEBIAN_PACKAGE_NAME}" base)
if(NOT base)
  string(TOLOWER "${CPACK_PACKAGE_NAME}" base)
endif()
if(CPACK_DEB_COMPONENT_INSTALL)
  file(GLOB parts LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
  foreach(part ${parts})
    if(IS_DIRECTORY "${part}")
      get_filename_component(component "${part}" NAME)
      string(TOUPPER "${component}" upper)
      set(name "${CPACK_DEBIAN_${upper}_PACKAGE_NAME}")
      if(NOT name)
        set(name "${base}-${component}")
      endif()
      string(TOLOWER "${name}" name)
      list(APPEND roots "${part}")
      list(APPEND names "${name}")
    endif()
  endforeach()
else()
  set(roots "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
  set(names "${base}")
endif()

foreach(root name IN ZIP_LISTS roots names)
  set(doc "${root}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/${name}")
  file(MAKE_DIRECTORY "${doc}")
  file(WRITE "${doc}/copyright" "${copyright}")
  # The copyright file holds the licence.
  file(REMOVE "${doc}/LICENSE")
  configure_file("${changelog_file}" "${doc}/changelog.Debian" COPYONLY)
  # gzip -9n: no name, no time, so the same text gives the same bytes.
  file(GLOB_RECURSE pages "${root}/*.[1-9]")
  list(FILTER pages INCLUDE REGEX "/share/man/man[1-9]/[^/]*$")
  foreach(f "${doc}/changelog.Debian" ${pages})
    execute_process(COMMAND "${gzip}" -9nf "${f}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "gzip failed on ${f}")
    endif()
  endforeach()
  # The compiler's name and the notes in every program and library.
  file(GLOB_RECURSE files "${root}/*")
  foreach(f ${files})
    if(IS_SYMLINK "${f}")
      continue()
    endif()
    file(READ "${f}" magic LIMIT 8 HEX)
    if(magic MATCHES "^7f454c46")
      set(how)
    elseif(magic STREQUAL "213c617263683e0a")
      set(how --strip-debug --enable-deterministic-archives)
    else()
      continue()
    endif()
    execute_process(COMMAND "${strip}" ${how} --remove-section=.comment --remove-section=.note "${f}"
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "strip failed on ${f}")
    endif()
  endforeach()
endforeach()
]] @ONLY)
list(APPEND CPACK_PRE_BUILD_SCRIPTS ${CMAKE_BINARY_DIR}/cpack_debian.cmake)

function(nadri_debian_service)
  cmake_parse_arguments(S "" "COMPONENT" "" ${ARGN})
  set(scripts ${NADRI_DEBIAN_DIR}/postinst ${NADRI_DEBIAN_DIR}/prerm ${NADRI_DEBIAN_DIR}/postrm)
  set(prefix CPACK_DEBIAN_PACKAGE)
  if(S_COMPONENT)
    string(TOUPPER "${S_COMPONENT}" upper)
    set(prefix CPACK_DEBIAN_${upper}_PACKAGE)
  endif()
  set(${prefix}_CONTROL_EXTRA ${scripts} PARENT_SCOPE)
  # The postinst runs systemd-sysusers.
  set(depends "${${prefix}_DEPENDS}")
  if(depends)
    string(APPEND depends ", ")
  endif()
  string(APPEND depends "systemd | systemd-standalone-sysusers")
  set(${prefix}_DEPENDS "${depends}" PARENT_SCOPE)
endfunction()
