# The shell's bridge and process facility in this process, with the real
# page, in a session of its own (in_session.sh).
add_executable(window_shell_bridge_test window/shell_bridge_test.cpp)
target_link_libraries(window_shell_bridge_test PRIVATE brevanto_shell brevanto_test_support
                      GTest::gtest)
add_test(NAME window.shell_bridge
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/window/in_session.sh
                 $<TARGET_FILE:window_shell_bridge_test>)
set_tests_properties(window.shell_bridge PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0"
                     TIMEOUT 180 LABELS window)
