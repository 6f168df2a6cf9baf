# The video wall's session test starts video_peer processes.
if(TARGET ui_VideoWallSession_test AND TARGET video_peer)
  add_dependencies(ui_VideoWallSession_test video_peer)
endif()
