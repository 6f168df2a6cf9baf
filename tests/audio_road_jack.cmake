# The audio road on a real JACK server (dummy backend) exchanges audio with a session_peer
# process through the reference service and session server.
if(PELLIMORE_BUILD_APP AND EXISTS ${PROJECT_SOURCE_DIR}/app/CMakeLists.txt)
  function(pellimore_wire_audio_road_jack_test)
    target_compile_definitions(ui_AudioRoadJack_test PRIVATE SESSION_PEER="$<TARGET_FILE:session_peer>")
    add_dependencies(ui_AudioRoadJack_test session_peer)
  endfunction()
  cmake_language(DEFER CALL pellimore_wire_audio_road_jack_test)
endif()
