# UI tests: every <name>_test.cpp under tests/ui and tests/app is a GoogleTest program linked with the UI library and
# run in a real X server (xvfb-run). They exist only where the application is built.
if(PELLIMORE_BUILD_APP AND EXISTS ${PROJECT_SOURCE_DIR}/app/CMakeLists.txt)
  find_program(XVFB_RUN xvfb-run REQUIRED)
  # The GoogleTest main with JUCE's GUI initialised, and the helpers the UI tests share.
  add_library(pellimore_uitest_main STATIC ${CMAKE_CURRENT_LIST_DIR}/ui/UiTestMain.cpp)
  target_link_libraries(pellimore_uitest_main PUBLIC pellimore_ui pellimore_testsupport GTest::gtest GTest::gmock)

  file(GLOB_RECURSE _ui_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/ui/*_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app/*_test.cpp)
  foreach(_src ${_ui_tests})
    get_filename_component(_name ${_src} NAME_WE)
    set(_target ui_${_name})
    add_executable(${_target} ${_src})
    target_compile_options(${_target} PRIVATE ${PELLIMORE_WARNINGS})
    target_compile_definitions(${_target} PRIVATE
      PELLIMORE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" PELLIMORE_BINARY_DIR="${PROJECT_BINARY_DIR}"
      PELLIMORE_APP_PATH="$<TARGET_FILE:pellimore-app>")
    target_link_libraries(${_target} PRIVATE pellimore_uitest_main X11)
    add_dependencies(${_target} pellimore-app)
    if(TARGET main_peer)
      target_compile_definitions(${_target} PRIVATE PELLIMORE_MAIN_PEER="$<TARGET_FILE:main_peer>")
      add_dependencies(${_target} main_peer)
    endif()
    # Each program gets a private D-Bus session with a key ring and a config folder of its own:
    # a stored login under test is never the user's.
    add_test(NAME ${_target}
      COMMAND ${XVFB_RUN} -a -s "-screen 0 1600x1200x24"
              ${CMAKE_CURRENT_LIST_DIR}/support/with_keyring.sh $<TARGET_FILE:${_target}>)
    # One X server at a time: xvfb-run -a picks a display number that two starting together
    # could both take.
    set_tests_properties(${_target} PROPERTIES LABELS ui RESOURCE_LOCK xvfb TIMEOUT 600)
  endforeach()
endif()
