# A band: several members in one session each sending camera pictures to the others through a
# session server that loses some of what it relays.
add_executable(band_e2e_test ${CMAKE_CURRENT_SOURCE_DIR}/e2e/band_e2e_test.cpp)
target_compile_options(band_e2e_test PRIVATE ${PELLIMORE_WARNINGS})
target_compile_definitions(band_e2e_test PRIVATE SESSION_PEER="$<TARGET_FILE:session_peer>")
target_link_libraries(band_e2e_test PRIVATE pellimore_testsupport pellimore_engine GTest::gtest_main)
add_dependencies(band_e2e_test session_peer)
# Real time: run alone so that other tests do not steal the peers' time.
gtest_discover_tests(band_e2e_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS e2e TIMEOUT 180 RUN_SERIAL TRUE)
