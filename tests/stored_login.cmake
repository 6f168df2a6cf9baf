# The stored-login test answers the key ring's prompt by typing into it (XTest).
if(PELLIMORE_BUILD_APP AND EXISTS ${PROJECT_SOURCE_DIR}/app/CMakeLists.txt)
  function(pellimore_wire_stored_login_test)
    if(TARGET ui_StoredLogin_test)
      target_link_libraries(ui_StoredLogin_test PRIVATE Xtst)
    endif()
  endfunction()
  cmake_language(DEFER CALL pellimore_wire_stored_login_test)
endif()
