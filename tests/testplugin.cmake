# A VST3 gain plug-in of our own for the UI tests, built against the VST3 interfaces that come
# with JUCE's sources, with each build's own flags (sanitizers included), as the bundle
# PellimoreTestGain.vst3 in this build folder; the tests get its path as PELLIMORE_TEST_VST3.
if(PELLIMORE_BUILD_APP AND EXISTS ${PROJECT_SOURCE_DIR}/app/CMakeLists.txt)
  set(_sdk /usr/share/juce/modules/juce_audio_processors/format_types/VST3_SDK)
  set(_bundle ${CMAKE_CURRENT_BINARY_DIR}/PellimoreTestGain.vst3)
  # The interface IDs are defined by the SDK's own sources.
  add_library(pellimore_testgain MODULE ${CMAKE_CURRENT_LIST_DIR}/plugin/TestGainPlugin.cpp
    ${_sdk}/pluginterfaces/base/funknown.cpp ${_sdk}/pluginterfaces/base/coreiids.cpp
    ${_sdk}/public.sdk/source/vst/vstinitiids.cpp)
  target_include_directories(pellimore_testgain SYSTEM PRIVATE ${_sdk})
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/plugin/TestGainPlugin.cpp
    PROPERTIES COMPILE_OPTIONS "${PELLIMORE_WARNINGS}")
  # Only the module's entry points are exported.
  set_target_properties(pellimore_testgain PROPERTIES
    OUTPUT_NAME PellimoreTestGain PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${_bundle}/Contents/${CMAKE_SYSTEM_PROCESSOR}-linux
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

  # The UI tests' main library is defined in ui.cmake, which is read after this file.
  function(pellimore_link_test_plugin bundle)
    add_dependencies(pellimore_uitest_main pellimore_testgain)
    target_compile_definitions(pellimore_uitest_main PUBLIC PELLIMORE_TEST_VST3="${bundle}")
  endfunction()
  cmake_language(DEFER CALL pellimore_link_test_plugin ${_bundle})
endif()
