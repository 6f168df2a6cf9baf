# A test program killed at its time-out leaves no JACK server, reference service or peer behind.
add_executable(child_lifetime_test ${CMAKE_CURRENT_SOURCE_DIR}/e2e/child_lifetime_test.cpp)
target_compile_options(child_lifetime_test PRIVATE ${PELLIMORE_WARNINGS})
target_link_libraries(child_lifetime_test PRIVATE pellimore_testsupport GTest::gtest)
gtest_discover_tests(child_lifetime_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS e2e TIMEOUT 60)
