# Everything one session client sends at once (camera, FLAC audio, raw PCM to a LAN peer),
# seen by a remote member through the reference service and session server on loopback.
add_executable(all_traffic_e2e_test ${CMAKE_CURRENT_SOURCE_DIR}/e2e/all_traffic_e2e_test.cpp)
target_compile_options(all_traffic_e2e_test PRIVATE ${PELLIMORE_WARNINGS})
target_compile_definitions(all_traffic_e2e_test PRIVATE SESSION_PEER="$<TARGET_FILE:session_peer>")
target_link_libraries(all_traffic_e2e_test PRIVATE pellimore_testsupport pellimore_engine GTest::gtest_main)
add_dependencies(all_traffic_e2e_test session_peer)
# Real time: run alone so that other tests do not steal the peers' time.
gtest_discover_tests(all_traffic_e2e_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS e2e TIMEOUT 180 RUN_SERIAL TRUE)
