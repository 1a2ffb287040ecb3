# The child program of the settings crash test.
add_executable(launcher_config_saver launcher/config_saver_main.cpp)
target_link_libraries(launcher_config_saver PRIVATE brevanto_test_support)
target_compile_definitions(launcher_config_atomic_test PRIVATE
  CONFIG_SAVER="$<TARGET_FILE:launcher_config_saver>")
add_dependencies(launcher_config_atomic_test launcher_config_saver)

# The child program of the live document's crash test.
add_executable(launcher_live_writer launcher/live_writer_main.cpp)
target_link_libraries(launcher_live_writer PRIVATE brevanto_test_support)
target_compile_definitions(launcher_live_test PRIVATE
  LIVE_WRITER="$<TARGET_FILE:launcher_live_writer>")
add_dependencies(launcher_live_test launcher_live_writer)
