# The two-window audio test plays and records through a JACK client of its own.
if(PELLIMORE_BUILD_APP AND EXISTS ${PROJECT_SOURCE_DIR}/app/CMakeLists.txt)
  function(pellimore_wire_main_audio_jack_test)
    pkg_check_modules(JACK REQUIRED IMPORTED_TARGET jack)
    target_link_libraries(ui_MainAudioJack_test PRIVATE PkgConfig::JACK)
  endfunction()
  cmake_language(DEFER CALL pellimore_wire_main_audio_jack_test)
endif()
