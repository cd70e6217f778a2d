# Helpers that place deliverables into the program folder (dist/).

# A shared library of the program folder: no "lib" prefix, lands in dist/LyraDLL.
function(cvlyra_dist_library target)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${CVLYRA_DIST_LIBDIR})
  install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/cvlyra)
endfunction()

# A program of the program folder: lands in dist/.
function(cvlyra_dist_program target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CVLYRA_DIST_DIR})
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# A helper tool (simulator, scanctl, host stand-in): lands in bin/ of the build tree.
function(cvlyra_tool target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()
