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
# nadri_debian_finish() comes last, just before include(CPack): where only
# one component has files (the library not built), cpack makes a single
# package that reads no component's settings, so it is given that
# component's.
#
# nadri_debian_library(COMPONENT NAME): the component's package holds a
# shared library in the loader's path; dpkg's ldconfig trigger runs
# ldconfig, and the package loses the maintainer scripts that cpack writes
# to call it (rebuilt after cpack, nothing else changed).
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
# several components one below each component's folder.
set(roots)
set(names)
string(TOLOWER "${CPACK_DEBIAN_PACKAGE_NAME}" base)
if(NOT base)
  string(TOLOWER "${CPACK_PACKAGE_NAME}" base)
endif()
list(LENGTH CPACK_COMPONENTS_ALL components)
if(CPACK_DEB_COMPONENT_INSTALL AND components GREATER 1)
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

find_program(NADRI_DPKG_DEB dpkg-deb)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/cpack_debian_after.cmake CONTENT [[
# The packages of shared libraries without cpack's ldconfig scripts.
set(stage "@CMAKE_BINARY_DIR@/cpack_debian_after")
set(dpkg_deb "@NADRI_DPKG_DEB@")
foreach(component ${CPACK_NADRI_LDCONFIG_COMPONENTS})
  string(TOUPPER "${component}" upper)
  string(TOLOWER "${CPACK_DEBIAN_${upper}_PACKAGE_NAME}" name)
  foreach(deb ${CPACK_PACKAGE_FILES})
    get_filename_component(file "${deb}" NAME)
    if(NOT file MATCHES "^${name}_.*\\.deb$")
      continue()
    endif()
    if(NOT dpkg_deb)
      message(FATAL_ERROR "dpkg-deb is needed to rebuild ${file}")
    endif()
    file(REMOVE_RECURSE "${stage}")
    execute_process(COMMAND "${dpkg_deb}" -R "${deb}" "${stage}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "dpkg-deb -R failed on ${deb}")
    endif()
    foreach(script postinst postrm)
      set(f "${stage}/DEBIAN/${script}")
      if(EXISTS "${f}")
        file(READ "${f}" text)
        if(text STREQUAL "#!/bin/sh\n\nset -e\n\nif [ \"$1\" = \"configure\" ]; then\n\tldconfig\nfi\n" OR
           text STREQUAL "#!/bin/sh\n\nset -e\n\nif [ \"$1\" = \"remove\" ]; then\n\tldconfig\nfi\n")
          file(REMOVE "${f}")
        endif()
      endif()
    endforeach()
    execute_process(COMMAND "${dpkg_deb}" --root-owner-group -b "${stage}" "${deb}"
                    OUTPUT_QUIET RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "dpkg-deb -b failed on ${deb}")
    endif()
    file(REMOVE_RECURSE "${stage}")
  endforeach()
endforeach()
]] @ONLY)
list(APPEND CPACK_POST_BUILD_SCRIPTS ${CMAKE_BINARY_DIR}/cpack_debian_after.cmake)

function(nadri_debian_library)
  cmake_parse_arguments(L "" "COMPONENT" "" ${ARGN})
  string(TOUPPER "${L_COMPONENT}" upper)
  set(extra ${CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA})
  set(triggers ${extra})
  list(FILTER triggers INCLUDE REGEX "/triggers$")
  if(NOT triggers)
    list(APPEND extra ${NADRI_DEBIAN_DIR}/triggers)
  endif()
  set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA ${extra} PARENT_SCOPE)
  set(components ${CPACK_NADRI_LDCONFIG_COMPONENTS})
  list(APPEND components ${L_COMPONENT})
  set(CPACK_NADRI_LDCONFIG_COMPONENTS ${components} PARENT_SCOPE)
endfunction()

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

function(nadri_debian_finish)
  get_cmake_property(components COMPONENTS)
  list(LENGTH components n)
  if(NOT CPACK_DEB_COMPONENT_INSTALL OR NOT n EQUAL 1)
    return()
  endif()
  string(TOUPPER "${components}" upper)
  foreach(v PACKAGE_NAME PACKAGE_DEPENDS PACKAGE_RECOMMENDS PACKAGE_SUGGESTS PACKAGE_SECTION
            PACKAGE_ARCHITECTURE PACKAGE_CONTROL_EXTRA DESCRIPTION)
    if(DEFINED CPACK_DEBIAN_${upper}_${v})
      set(to ${v})
      if(v STREQUAL DESCRIPTION)
        set(to PACKAGE_DESCRIPTION)
      endif()
      set(CPACK_DEBIAN_${to} "${CPACK_DEBIAN_${upper}_${v}}" PARENT_SCOPE)
    endif()
  endforeach()
endfunction()
