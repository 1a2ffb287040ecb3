# The setup hook in the real program under a window manager (openbox starts
# inside the test's own X display).
find_program(OPENBOX openbox REQUIRED)
pkg_check_modules(HOOK_X11 REQUIRED IMPORTED_TARGET x11)
add_executable(window_setup_hook_test window/setup_hook_test.cpp)
target_link_libraries(window_setup_hook_test PRIVATE brevanto_test_support GTest::gtest_main
                      PkgConfig::HOOK_X11)
add_dependencies(window_setup_hook_test Brevanto)
add_test(NAME window.setup_hook
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/window/in_session.sh
                 $<TARGET_FILE:window_setup_hook_test>)
set_tests_properties(window.setup_hook PROPERTIES TIMEOUT 240 LABELS window)
