# The CMake package (find_package(Varnel CONFIG)) and the pkg-config file of an install.
include(CMakePackageConfigHelpers)

set(VARNEL_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/Varnel")

# The packages a consumer must find first, read off what the libraries link publicly, so the list
# follows the link lines: Pkg::Target gives find_dependency(Pkg), Qt5::X a Qt component.
set(_varnel_deps "")
set(_varnel_qt "")
set(_varnel_pc_requires "")
set(_varnel_pc_libs "")
set(_varnel_pc_names XercesC=xerces-c ZLIB=zlib OpenSSL=libcrypto)
foreach(_t IN LISTS VARNEL_LIBRARIES)
  get_target_property(_links ${_t} INTERFACE_LINK_LIBRARIES)
  foreach(_l IN LISTS _links)
    if(_l MATCHES "^Qt5::(.+)$")
      if(NOT _t STREQUAL "varnel_gui")
        message(FATAL_ERROR "${_t} links ${_l}: only the widgets may need Qt")
      endif()
      list(APPEND _varnel_qt ${CMAKE_MATCH_1})
    elseif(_l MATCHES "^([A-Za-z0-9_]+)::")
      set(_pkg ${CMAKE_MATCH_1})
      if(NOT _pkg STREQUAL "Varnel")
        list(APPEND _varnel_deps ${_pkg})
        foreach(_pair IN LISTS _varnel_pc_names)
          if(_pair MATCHES "^${_pkg}=(.+)$")
            list(APPEND _varnel_pc_requires ${CMAKE_MATCH_1})
          endif()
        endforeach()
      endif()
    elseif(_l MATCHES "^/")
      list(APPEND _varnel_pc_libs "${_l}")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES _varnel_deps)
list(REMOVE_DUPLICATES _varnel_qt)
list(REMOVE_DUPLICATES _varnel_pc_requires)
list(REMOVE_DUPLICATES _varnel_pc_libs)

set(VARNEL_FIND_DEPENDENCIES "")
foreach(_pkg IN LISTS _varnel_deps)
  string(APPEND VARNEL_FIND_DEPENDENCIES "find_dependency(${_pkg})\n")
endforeach()
# Qt is the widgets' alone (no other library links it): asked for only with the gui component.
list(JOIN _varnel_qt " " VARNEL_GUI_QT_COMPONENTS)

install(EXPORT VarnelTargets NAMESPACE Varnel:: DESTINATION "${VARNEL_CMAKE_DIR}")
if(TARGET varnel_gui)
  install(EXPORT VarnelGuiTargets NAMESPACE Varnel:: DESTINATION "${VARNEL_CMAKE_DIR}")
endif()
configure_package_config_file(cmake/VarnelConfig.cmake.in "${CMAKE_BINARY_DIR}/VarnelConfig.cmake"
                              INSTALL_DESTINATION "${VARNEL_CMAKE_DIR}")
# Before 1.0 only the same minor release is compatible.
write_basic_package_version_file("${CMAKE_BINARY_DIR}/VarnelConfigVersion.cmake"
                                 COMPATIBILITY SameMinorVersion)
install(FILES "${CMAKE_BINARY_DIR}/VarnelConfig.cmake" "${CMAKE_BINARY_DIR}/VarnelConfigVersion.cmake"
        DESTINATION "${VARNEL_CMAKE_DIR}")

# pkg-config: the prefix is found from the .pc file's own place, so a moved install still works.
file(RELATIVE_PATH VARNEL_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" VARNEL_PC_TO_PREFIX "${VARNEL_PC_TO_PREFIX}")
list(JOIN _varnel_pc_requires ", " VARNEL_PC_REQUIRES)
list(JOIN _varnel_pc_libs " " VARNEL_PC_LIBS_EXTRA)
configure_file(cmake/varnel.pc.in "${CMAKE_BINARY_DIR}/varnel.pc" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/varnel.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
