# The main component in a process of its own, for the session tests that need two windows.
if(PELLIMORE_BUILD_APP AND EXISTS ${PROJECT_SOURCE_DIR}/app/CMakeLists.txt)
  add_executable(main_peer ${CMAKE_CURRENT_LIST_DIR}/app/main_peer.cpp)
  target_compile_options(main_peer PRIVATE ${PELLIMORE_WARNINGS})
  target_link_libraries(main_peer PRIVATE pellimore_ui pellimore_testsupport X11)
  set_target_properties(main_peer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
endif()
