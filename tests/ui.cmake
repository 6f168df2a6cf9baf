# UI tests: every <name>_test.cpp under tests/ui and tests/app is a GoogleTest program linked with the UI library and
# run in a real X server (xvfb-run). They exist only where the application is built.
if(PELLIMORE_BUILD_APP AND EXISTS ${PROJECT_SOURCE_DIR}/app/CMakeLists.txt)
  find_program(XVFB_RUN xvfb-run REQUIRED)
  # The GoogleTest main with JUCE's GUI initialised, and the helpers the UI tests share.
  add_library(pellimore_uitest_main STATIC ${CMAKE_CURRENT_LIST_DIR}/ui/UiTestMain.cpp)
  target_link_libraries(pellimore_uitest_main PUBLIC pellimore_ui pellimore_testsupport GTest::gtest GTest::gmock)
  # JUCE's and GoogleTest's headers parsed once for all the UI programs, which are compiled
  # with this library's flags and reuse its precompiled header.
  target_compile_options(pellimore_uitest_main PRIVATE ${PELLIMORE_WARNINGS})
  target_precompile_headers(pellimore_uitest_main PRIVATE ${PELLIMORE_JUCE_PCH}
    <gtest/gtest.h> <gmock/gmock.h>)

  file(GLOB_RECURSE _ui_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/ui/*_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app/*_test.cpp)

  # Under ThreadSanitizer only the programs where the audio, engine and message threads meet
  # are built and run: those in these folders under tests/.
  set(PELLIMORE_TSAN_UI_DIRS app ui/mixer ui/plugins)
  if(PELLIMORE_SANITIZE MATCHES "thread")
    list(TRANSFORM PELLIMORE_TSAN_UI_DIRS PREPEND ${CMAKE_CURRENT_LIST_DIR}/ OUTPUT_VARIABLE _tsan_dirs)
    list(TRANSFORM _tsan_dirs REPLACE "(.+)" "^\\1/")
    list(JOIN _tsan_dirs "|" _tsan_pattern)
    list(FILTER _ui_tests INCLUDE REGEX "${_tsan_pattern}")
  endif()

  # Each program starts its own X server; giving each its own first display number (and each
  # build folder its own range) keeps programs started together from racing for one number.
  string(MD5 _hash "${PROJECT_BINARY_DIR}")
  string(SUBSTRING "${_hash}" 0 3 _hash)
  math(EXPR _display "1000 + (0x${_hash} % 500) * 100")

  # The programs that take longest under ThreadSanitizer on a busy machine: those that start the
  # program or many windows (1.5 to 2.5 minutes) and those that load plug-ins or answer the key
  # ring's prompts many times (4.5 to 5 minutes). The others take about a minute at most.
  set(_ui_long ui_Application_test ui_MainComponent_test ui_MainSession_test)
  set(_ui_longest ui_PluginHost_test ui_StoredLogin_test)
  foreach(_src ${_ui_tests})
    get_filename_component(_name ${_src} NAME_WE)
    set(_target ui_${_name})
    add_executable(${_target} ${_src})
    target_compile_options(${_target} PRIVATE ${PELLIMORE_WARNINGS})
    target_compile_definitions(${_target} PRIVATE
      PELLIMORE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" PELLIMORE_BINARY_DIR="${PROJECT_BINARY_DIR}"
      PELLIMORE_APP_PATH="$<TARGET_FILE:pellimore-app>")
    target_link_libraries(${_target} PRIVATE pellimore_uitest_main X11)
    target_precompile_headers(${_target} REUSE_FROM pellimore_uitest_main)
    add_dependencies(${_target} pellimore-app)
    if(TARGET main_peer)
      target_compile_definitions(${_target} PRIVATE PELLIMORE_MAIN_PEER="$<TARGET_FILE:main_peer>")
      add_dependencies(${_target} main_peer)
    endif()
    # Every UI program gets a private D-Bus session with a keyring and a config folder of its
    # own: the main component reads the stored login, which under test is never the user's.
    add_test(NAME ${_target}
      COMMAND ${CMAKE_CURRENT_LIST_DIR}/support/with-keyring
              ${XVFB_RUN} -n ${_display} -a -s "-screen 0 1600x1200x24" $<TARGET_FILE:${_target}>)
    # A program as a whole has one time-out: three times or more what it took under ThreadSanitizer
    # on a busy machine, so that a hang fails in minutes but a slow, healthy run does not.
    if(_target IN_LIST _ui_long)
      set(_timeout 600)
    elseif(_target IN_LIST _ui_longest)
      set(_timeout 900)
    else()
      set(_timeout 300)
    endif()
    set_tests_properties(${_target} PROPERTIES LABELS ui TIMEOUT ${_timeout})
    # Programs that run a JACK server play in real time: run alone, they are not starved.
    file(READ ${_src} _text)
    if(_text MATCHES "JackServer")
      set_tests_properties(${_target} PROPERTIES RUN_SERIAL TRUE)
    endif()
    math(EXPR _display "${_display} + 1")
  endforeach()

  # Plug-ins load and unload libraries of their own (window toolkits, GL drivers), whose
  # leftovers LeakSanitizer can no longer name once unloaded: the host's program runs with
  # AddressSanitizer but without the leak check at its end.
  if(TARGET ui_PluginHost_test AND PELLIMORE_SANITIZE MATCHES "address")
    set_tests_properties(ui_PluginHost_test PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1")
  endif()
endif()
