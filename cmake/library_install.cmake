# Installed form of the library, included by the top CMakeLists.txt after
# GNUInstallDirs:
#   libraries   (libnadri0)     libnadri.so.0
#   development (libnadri-dev)  nadri/nadri.h, libnadri.a, the libnadri.so link,
#                               pkgconfig/nadri.pc, cmake/nadri/ (find_package(nadri)
#                               gives nadri::nadri, the shared library, and
#                               nadri::nadri_static)

install(TARGETS nadri_shared
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libraries NAMELINK_COMPONENT development)
install(TARGETS nadri_static ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${CMAKE_SOURCE_DIR}/include/nadri/nadri.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/nadri COMPONENT development)

# The static library is C++ inside: a C program that links it needs the C++
# runtime and libm as well.
set(nadri_static_deps stdc++ m)
list(TRANSFORM nadri_static_deps PREPEND -l OUTPUT_VARIABLE nadri_pc_private)
list(JOIN nadri_pc_private " " nadri_pc_private)

# nadri.pc names the prefix that the files are installed under, which is
# known only at install time (--prefix, or /usr in the package).
install(CODE "set(nadri_pc_version \"${nadri_version}\")
set(nadri_pc_libdir \"${CMAKE_INSTALL_LIBDIR}\")
set(nadri_pc_includedir \"${CMAKE_INSTALL_INCLUDEDIR}\")
set(nadri_pc_private \"${nadri_pc_private}\")
set(nadri_pc_stage \"${CMAKE_BINARY_DIR}/pkgconfig\")" COMPONENT development)
install(CODE [[
  foreach(v libdir includedir)
    if(IS_ABSOLUTE "${nadri_pc_${v}}")
      set(pc_${v} "${nadri_pc_${v}}")
    else()
      set(pc_${v} "\${prefix}/${nadri_pc_${v}}")
    endif()
  endforeach()
  string(REGEX REPLACE "(.)/+$" "\\1" prefix "${CMAKE_INSTALL_PREFIX}")
  file(WRITE "${nadri_pc_stage}/nadri.pc" "prefix=${prefix}
libdir=${pc_libdir}
includedir=${pc_includedir}

Name: nadri
Description: MPEG audio (Layers I, II and III) decoding library
Version: ${nadri_pc_version}
Libs: -L\${libdir} -lnadri
Libs.private: ${nadri_pc_private}
Cflags: -I\${includedir}
")
  if(IS_ABSOLUTE "${nadri_pc_libdir}")
    set(pcdir "${nadri_pc_libdir}/pkgconfig")
  else()
    set(pcdir "${CMAKE_INSTALL_PREFIX}/${nadri_pc_libdir}/pkgconfig")
  endif()
  file(INSTALL DESTINATION "${pcdir}" TYPE FILE FILES "${nadri_pc_stage}/nadri.pc")
]] COMPONENT development)

# The CMake package finds its files relative to itself, so that the
# installed tree can be moved (and DESTDIR staging needs nothing special).
set(nadri_cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/nadri)
foreach(v libdir includedir)
  string(TOUPPER ${v} V)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${V}}")
    set(nadri_cfg_${v} "${CMAKE_INSTALL_${V}}")
  else()
    set(nadri_cfg_${v} "\${_nadri_prefix}/${CMAKE_INSTALL_${V}}")
  endif()
endforeach()
if(IS_ABSOLUTE "${nadri_cmakedir}")
  set(nadri_cfg_prefix "set(_nadri_prefix \"\${CMAKE_INSTALL_PREFIX}\")")
else()
  file(RELATIVE_PATH nadri_up "/p/${nadri_cmakedir}" "/p")
  set(nadri_cfg_prefix "get_filename_component(_nadri_prefix \"\${CMAKE_CURRENT_LIST_DIR}/${nadri_up}\" ABSOLUTE)")
endif()
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/cmake/nadriConfig.cmake CONTENT "\
# find_package(nadri): nadri::nadri (the shared library libnadri.so.0) and
# nadri::nadri_static (libnadri.a), both with the header <nadri/nadri.h>.
${nadri_cfg_prefix}
if(NOT TARGET nadri::nadri)
  add_library(nadri::nadri_shared SHARED IMPORTED)
  set_target_properties(nadri::nadri_shared PROPERTIES
    IMPORTED_LOCATION \"${nadri_cfg_libdir}/$<TARGET_SONAME_FILE_NAME:nadri_shared>\"
    IMPORTED_SONAME \"$<TARGET_SONAME_FILE_NAME:nadri_shared>\"
    INTERFACE_INCLUDE_DIRECTORIES \"${nadri_cfg_includedir}\")
  add_library(nadri::nadri_static STATIC IMPORTED)
  set_target_properties(nadri::nadri_static PROPERTIES
    IMPORTED_LOCATION \"${nadri_cfg_libdir}/$<TARGET_FILE_NAME:nadri_static>\"
    INTERFACE_INCLUDE_DIRECTORIES \"${nadri_cfg_includedir}\"
    INTERFACE_LINK_LIBRARIES \"${nadri_static_deps}\")
  add_library(nadri::nadri INTERFACE IMPORTED)
  set_target_properties(nadri::nadri PROPERTIES INTERFACE_LINK_LIBRARIES nadri::nadri_shared)
endif()
unset(_nadri_prefix)
")
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/nadriConfigVersion.cmake
  VERSION ${nadri_version} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/nadriConfig.cmake ${CMAKE_BINARY_DIR}/cmake/nadriConfigVersion.cmake
  DESTINATION ${nadri_cmakedir} COMPONENT development)
