# Two session clients, each in its own process (client and mixer are singletons), through
# the reference service and session server on loopback.
add_executable(session_peer ${CMAKE_CURRENT_SOURCE_DIR}/e2e/session_peer.cpp)
target_compile_options(session_peer PRIVATE ${PELLIMORE_WARNINGS})
target_link_libraries(session_peer PRIVATE pellimore_testsupport pellimore_engine)
set_target_properties(session_peer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)

add_executable(session_e2e_test ${CMAKE_CURRENT_SOURCE_DIR}/e2e/session_e2e_test.cpp)
target_compile_options(session_e2e_test PRIVATE ${PELLIMORE_WARNINGS})
target_compile_definitions(session_e2e_test PRIVATE SESSION_PEER="$<TARGET_FILE:session_peer>")
target_link_libraries(session_e2e_test PRIVATE pellimore_testsupport pellimore_engine GTest::gtest_main)
add_dependencies(session_e2e_test session_peer)
# Real-time audio: run alone so that other tests do not steal the peers' time.
gtest_discover_tests(session_e2e_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS e2e TIMEOUT 180 RUN_SERIAL TRUE)
