# The UI test programs that read the JACK server themselves (the two-window audio test plays and
# records through a JACK client of its own; the setup panel's test lists the server's clients).
if(PELLIMORE_BUILD_APP AND EXISTS ${PROJECT_SOURCE_DIR}/app/CMakeLists.txt)
  function(pellimore_wire_jack_reading_tests)
    pkg_check_modules(JACK REQUIRED IMPORTED_TARGET jack)
    # Under ThreadSanitizer the setup panel's test is not built (ui.cmake).
    foreach(_target ui_MainAudioJack_test ui_AudioSetupJack_test)
      if(TARGET ${_target})
        target_link_libraries(${_target} PRIVATE PkgConfig::JACK)
      endif()
    endforeach()
  endfunction()
  cmake_language(DEFER CALL pellimore_wire_jack_reading_tests)
endif()
