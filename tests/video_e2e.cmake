# Two session clients exchanging camera video, each in its own process, through the
# reference service and session server on loopback.
add_executable(video_peer ${CMAKE_CURRENT_SOURCE_DIR}/e2e/video_peer.cpp)
target_compile_options(video_peer PRIVATE ${PELLIMORE_WARNINGS})
target_link_libraries(video_peer PRIVATE pellimore_testsupport pellimore_engine)
set_target_properties(video_peer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)

add_executable(video_e2e_test ${CMAKE_CURRENT_SOURCE_DIR}/e2e/video_e2e_test.cpp)
target_compile_options(video_e2e_test PRIVATE ${PELLIMORE_WARNINGS})
# A session_peer with a wall and no camera is the lossless member whose pictures the peers' are judged by.
target_compile_definitions(video_e2e_test PRIVATE VIDEO_PEER="$<TARGET_FILE:video_peer>"
  SESSION_PEER="$<TARGET_FILE:session_peer>")
target_link_libraries(video_e2e_test PRIVATE pellimore_testsupport pellimore_engine GTest::gtest_main)
add_dependencies(video_e2e_test video_peer session_peer)
gtest_discover_tests(video_e2e_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS e2e TIMEOUT 180 RUN_SERIAL TRUE)
