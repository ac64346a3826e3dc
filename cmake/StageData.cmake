# Stage the run-time data files into the build tree (share/) and install them.
#
# The PSI-MS vocabulary is not committed: the newest psi-ms-*.obo.gz shipped by the
# python3-pymzml package is unpacked into share/CV/psi-ms.obo.
file(MAKE_DIRECTORY "${VARNEL_BUILD_SHARE_DIR}/CV")
file(GLOB _varnel_own_cv "${CMAKE_SOURCE_DIR}/share/CV/*")
foreach(_f IN LISTS _varnel_own_cv)
  configure_file("${_f}" "${VARNEL_BUILD_SHARE_DIR}/CV/" COPYONLY)
endforeach()

file(GLOB _pymzml_obo
     /usr/lib/python3/dist-packages/pymzml/obo/psi-ms-*.obo.gz
     /usr/local/lib/python3*/dist-packages/pymzml/obo/psi-ms-*.obo.gz)
if(NOT _pymzml_obo)
  message(FATAL_ERROR "No psi-ms-*.obo.gz found: install the Debian package python3-pymzml")
endif()
# Pick the newest by version (psi-ms-4.1.35.obo.gz > psi-ms-4.1.9.obo.gz).
set(_best "")
set(_best_ver "0")
foreach(_f IN LISTS _pymzml_obo)
  get_filename_component(_n "${_f}" NAME)
  string(REGEX REPLACE "^psi-ms-(.*)\\.obo\\.gz$" "\\1" _v "${_n}")
  if(_v VERSION_GREATER _best_ver)
    set(_best_ver "${_v}")
    set(_best "${_f}")
  endif()
endforeach()
set(_psi_out "${VARNEL_BUILD_SHARE_DIR}/CV/psi-ms.obo")
set(_psi_stamp "${VARNEL_BUILD_SHARE_DIR}/CV/psi-ms.obo.source")
set(_need TRUE)
if(EXISTS "${_psi_out}" AND EXISTS "${_psi_stamp}")
  file(READ "${_psi_stamp}" _prev)
  if(_prev STREQUAL "${_best}")
    set(_need FALSE)
  endif()
endif()
if(_need)
  message(STATUS "Unpacking PSI-MS vocabulary ${_best_ver} from ${_best}")
  execute_process(COMMAND gzip -dc "${_best}" OUTPUT_FILE "${_psi_out}" RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "Could not unpack ${_best}")
  endif()
  file(WRITE "${_psi_stamp}" "${_best}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_varnel_own_cv} "${_best}")

install(DIRECTORY "${CMAKE_SOURCE_DIR}/share/CV/" DESTINATION "${CMAKE_INSTALL_DATADIR}/varnel/CV")
install(FILES "${_psi_out}" DESTINATION "${CMAKE_INSTALL_DATADIR}/varnel/CV")

# The mapping rules are also found under the name "/MAPPING/ms-mapping.xml".
file(MAKE_DIRECTORY "${VARNEL_BUILD_SHARE_DIR}/MAPPING")
configure_file("${CMAKE_SOURCE_DIR}/share/CV/ms-mapping.xml" "${VARNEL_BUILD_SHARE_DIR}/MAPPING/ms-mapping.xml" COPYONLY)
install(FILES "${CMAKE_SOURCE_DIR}/share/CV/ms-mapping.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/varnel/MAPPING")
