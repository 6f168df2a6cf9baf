# A session member and a LAN host attack a client that plays a real stream.
add_executable(hostile_e2e_test ${CMAKE_CURRENT_SOURCE_DIR}/e2e/hostile_e2e_test.cpp)
target_compile_options(hostile_e2e_test PRIVATE ${PELLIMORE_WARNINGS})
target_compile_definitions(hostile_e2e_test PRIVATE SESSION_PEER="$<TARGET_FILE:session_peer>")
target_link_libraries(hostile_e2e_test PRIVATE pellimore_testsupport pellimore_engine GTest::gtest_main)
add_dependencies(hostile_e2e_test session_peer)
# Real-time audio: run alone so that other tests do not steal the peers' time.
gtest_discover_tests(hostile_e2e_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS e2e TIMEOUT 180 RUN_SERIAL TRUE)
