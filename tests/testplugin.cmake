# A VST3 gain plug-in of our own, built for the UI tests, which get the path of its bundle as
# PELLIMORE_TEST_VST3. A build may take the bundle another build of the tree has made instead
# (the sanitized builds take the plain one's: the plug-in is, like the others, loaded code
# outside what they check, and JUCE need not be compiled once more for it).
set(PELLIMORE_TEST_VST3 "" CACHE PATH "VST3 test plug-in bundle made by another build; empty: build it here")
if(PELLIMORE_BUILD_APP AND EXISTS ${PROJECT_SOURCE_DIR}/app/CMakeLists.txt)
  # JUCE's CMake package can be loaded only once per build, and the application's folder
  # loads it after this one, so the plug-in is defined once the whole tree has been read.
  function(pellimore_add_test_plugin)
    if(PELLIMORE_TEST_VST3)
      target_compile_definitions(pellimore_uitest_main PUBLIC PELLIMORE_TEST_VST3="${PELLIMORE_TEST_VST3}")
      return()
    endif()
    juce_add_plugin(pellimore_testgain
      PRODUCT_NAME "PellimoreTestGain"
      COMPANY_NAME "Pellimore"
      PLUGIN_MANUFACTURER_CODE Pelm
      PLUGIN_CODE Tgn1
      FORMATS VST3
      IS_SYNTH FALSE
      NEEDS_MIDI_INPUT FALSE
      NEEDS_MIDI_OUTPUT FALSE
      COPY_PLUGIN_AFTER_BUILD FALSE)
    target_sources(pellimore_testgain PRIVATE ${PROJECT_SOURCE_DIR}/tests/plugin/TestGainPlugin.cpp)
    target_compile_definitions(pellimore_testgain PUBLIC
      JUCE_WEB_BROWSER=0 JUCE_USE_CURL=0 JUCE_VST3_CAN_REPLACE_VST2=0 JUCE_DISPLAY_SPLASH_SCREEN=0)
    target_link_libraries(pellimore_testgain
      PRIVATE juce::juce_audio_utils
      PUBLIC juce::juce_recommended_config_flags juce::juce_recommended_warning_flags)

    add_dependencies(pellimore_uitest_main pellimore_testgain_VST3)
    target_compile_definitions(pellimore_uitest_main PUBLIC
      PELLIMORE_TEST_VST3="$<GENEX_EVAL:$<TARGET_PROPERTY:pellimore_testgain_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>")
  endfunction()
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL pellimore_add_test_plugin)
endif()
