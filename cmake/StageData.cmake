# Stage the run-time data files into the build tree and install them.
#
# The build tree mirrors the installed layout (the libraries in <dir>/<libdir-like>, the data in
# <dir>/share/varnel), so the library finds its data relative to its own location in both.
file(MAKE_DIRECTORY "${VARNEL_BUILD_SHARE_DIR}/CV" "${VARNEL_BUILD_SHARE_DIR}/MAPPING")
file(GLOB _varnel_cv "${CMAKE_SOURCE_DIR}/share/CV/*")
list(FILTER _varnel_cv EXCLUDE REGEX "README\\.md$")
foreach(_f IN LISTS _varnel_cv)
  configure_file("${_f}" "${VARNEL_BUILD_SHARE_DIR}/CV/" COPYONLY)
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_varnel_cv})

install(DIRECTORY "${CMAKE_SOURCE_DIR}/share/CV/" DESTINATION "${CMAKE_INSTALL_DATADIR}/varnel/CV")

# The mapping rules are also found under the name "/MAPPING/ms-mapping.xml".
configure_file("${CMAKE_SOURCE_DIR}/share/CV/ms-mapping.xml" "${VARNEL_BUILD_SHARE_DIR}/MAPPING/ms-mapping.xml" COPYONLY)
install(FILES "${CMAKE_SOURCE_DIR}/share/CV/ms-mapping.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/varnel/MAPPING")

# The PSI mzML schemas, which `varnel validate` checks structure against.
file(GLOB _varnel_schema "${CMAKE_SOURCE_DIR}/share/schema/*.xsd")
file(MAKE_DIRECTORY "${VARNEL_BUILD_SHARE_DIR}/schema")
foreach(_f IN LISTS _varnel_schema)
  configure_file("${_f}" "${VARNEL_BUILD_SHARE_DIR}/schema/" COPYONLY)
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_varnel_schema})
install(FILES ${_varnel_schema} DESTINATION "${CMAKE_INSTALL_DATADIR}/varnel/schema")
