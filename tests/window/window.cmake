# Window tests: the real program in an X display and a session bus of its
# own (in_session.sh), each with a private HOME. The page's own unit tests
# (Vitest) run here too.
find_program(XVFB_RUN xvfb-run REQUIRED)
find_program(DBUS_RUN_SESSION dbus-run-session REQUIRED)
find_program(WEBKIT_WEBDRIVER WebKitWebDriver REQUIRED)
find_program(NODE node REQUIRED)
pkg_check_modules(WINDOW_X11 REQUIRED IMPORTED_TARGET x11 zlib)
set(IN_SESSION ${CMAKE_CURRENT_SOURCE_DIR}/window/in_session.sh)

add_executable(window_start_test window/start_test.cpp)
target_link_libraries(window_start_test PRIVATE brevanto_test_support GTest::gtest_main
                      PkgConfig::WINDOW_X11)
add_dependencies(window_start_test Brevanto)
add_test(NAME window.start COMMAND ${IN_SESSION} $<TARGET_FILE:window_start_test>)

add_executable(window_shell_handle_test window/shell_handle_test.cpp)
target_link_libraries(window_shell_handle_test PRIVATE brevanto_shell brevanto_test_support
                      GTest::gtest_main)
add_test(NAME window.shell_handle COMMAND ${IN_SESSION} $<TARGET_FILE:window_shell_handle_test>)
set_tests_properties(window.shell_handle PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")

add_test(NAME window.bridge
         COMMAND ${IN_SESSION} ${NODE} --test ${CMAKE_CURRENT_SOURCE_DIR}/window/bridge_test.mjs)
set_tests_properties(window.bridge PROPERTIES ENVIRONMENT
  "BREVANTO_EXE=$<TARGET_FILE:Brevanto>;BREVANTO_FRONTEND=${CMAKE_SOURCE_DIR}/frontend;WEBKIT_WEBDRIVER=${WEBKIT_WEBDRIVER}")

# Left alone for 20 s, the program still answers (label `slow`: it waits the
# 20 s out).
add_test(NAME window.idle
         COMMAND ${IN_SESSION} ${NODE} --test ${CMAKE_CURRENT_SOURCE_DIR}/window/idle_test.mjs)
set_tests_properties(window.idle PROPERTIES ENVIRONMENT
  "BREVANTO_EXE=$<TARGET_FILE:Brevanto>;BREVANTO_FRONTEND=${CMAKE_SOURCE_DIR}/frontend;WEBKIT_WEBDRIVER=${WEBKIT_WEBDRIVER}"
  TIMEOUT 180 LABELS "window;slow")

set_tests_properties(window.start window.shell_handle window.bridge PROPERTIES TIMEOUT 180
                     LABELS window)

add_test(NAME page.unit COMMAND ${BREVANTO_NPM} test --silent
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/frontend)
set_tests_properties(page.unit PROPERTIES TIMEOUT 120 LABELS page)

# The main window, the tray and the close of the real program under a window
# manager: one display and bus for each case.
find_program(OPENBOX openbox REQUIRED)
add_executable(window_main_window_test window/main_window_test.cpp)
target_link_libraries(window_main_window_test PRIVATE brevanto_test_desktop GTest::gtest_main
                      PkgConfig::WINDOW_X11 PkgConfig::HTTPLIB)
target_compile_definitions(window_main_window_test PRIVATE WEBKIT_WEBDRIVER="${WEBKIT_WEBDRIVER}")
add_dependencies(window_main_window_test Brevanto)
set(MAIN_WINDOW_CASES
    "SecondStartWithBus=Window/SecondStart.*/WithBus"
    "SecondStartWithoutBus=Window/SecondStart.*/WithoutBus"
    "Tray=MainWindow.TrayIconRegistersAndItsHideAndOpenItemsWork"
    "Close=MainWindow.WithoutATrayHostClosingEndsTheRecordedGameAndThenTheProgram"
    "CloseSendsExitRecord=MainWindow.ClosingSendsTheExitRecordBeforeTheProgramEnds"
    "RealTimeHangingClose=MainWindow.RealTimeAHangingClosingTaskIsCutAtFourSeconds")
foreach(entry ${MAIN_WINDOW_CASES})
  string(REPLACE "=" ";" parts ${entry})
  list(GET parts 0 case)
  list(GET parts 1 filter)
  add_test(NAME window.main_window.${case}
           COMMAND ${IN_SESSION} $<TARGET_FILE:window_main_window_test> --gtest_filter=${filter})
  set(labels window)
  if(case MATCHES "^RealTime")
    list(APPEND labels slow)
  endif()
  set_tests_properties(window.main_window.${case} PROPERTIES TIMEOUT 180 LABELS "${labels}")
endforeach()

# The content commands of the real program through the real bridge, against
# the loopback operator of the test process.
add_executable(window_content_test window/content_test.cpp)
target_link_libraries(window_content_test PRIVATE brevanto_test_support GTest::gtest_main
                      PkgConfig::HTTPLIB PkgConfig::WINDOW_X11)
target_compile_definitions(window_content_test PRIVATE WEBKIT_WEBDRIVER="${WEBKIT_WEBDRIVER}")
add_dependencies(window_content_test Brevanto)
add_test(NAME window.content COMMAND ${IN_SESSION} $<TARGET_FILE:window_content_test>)
set_tests_properties(window.content PROPERTIES TIMEOUT 180 LABELS window)

# The content views and the consent notice in the real window.
add_executable(window_content_views_test window/content_views_test.cpp)
target_link_libraries(window_content_views_test PRIVATE brevanto_test_support GTest::gtest_main
                      PkgConfig::HTTPLIB PkgConfig::WINDOW_X11)
target_compile_definitions(window_content_views_test PRIVATE WEBKIT_WEBDRIVER="${WEBKIT_WEBDRIVER}")
add_dependencies(window_content_views_test Brevanto)
add_test(NAME window.content_views COMMAND ${IN_SESSION} $<TARGET_FILE:window_content_views_test>)
set_tests_properties(window.content_views PROPERTIES TIMEOUT 240 LABELS window)

# Play through the real bridge against the loopback operator and a fake game.
add_executable(window_play_test window/play_test.cpp)
target_link_libraries(window_play_test PRIVATE brevanto_test_support GTest::gtest_main
                      PkgConfig::WINDOW_X11 PkgConfig::HTTPLIB)
target_compile_definitions(window_play_test PRIVATE WEBKIT_WEBDRIVER="${WEBKIT_WEBDRIVER}")
add_dependencies(window_play_test Brevanto)
add_test(NAME window.play COMMAND ${IN_SESSION} $<TARGET_FILE:window_play_test>)
set_tests_properties(window.play PROPERTIES TIMEOUT 240 LABELS window)

# The settings dialog, maintenance progress and news editor in the real window.
add_executable(window_settings_test window/settings_test.cpp)
target_link_libraries(window_settings_test PRIVATE brevanto_test_support GTest::gtest_main
                      PkgConfig::HTTPLIB PkgConfig::WINDOW_X11)
target_compile_definitions(window_settings_test PRIVATE WEBKIT_WEBDRIVER="${WEBKIT_WEBDRIVER}")
add_dependencies(window_settings_test Brevanto)
add_test(NAME window.settings COMMAND ${IN_SESSION} $<TARGET_FILE:window_settings_test>)
set_tests_properties(window.settings PROPERTIES TIMEOUT 300 LABELS window)

# The consent and update-access notices hold the keyboard in the real window.
add_executable(window_keyboard_test window/keyboard_test.cpp)
target_link_libraries(window_keyboard_test PRIVATE brevanto_test_support GTest::gtest_main
                      PkgConfig::HTTPLIB PkgConfig::WINDOW_X11)
target_compile_definitions(window_keyboard_test PRIVATE WEBKIT_WEBDRIVER="${WEBKIT_WEBDRIVER}")
add_dependencies(window_keyboard_test Brevanto)
add_test(NAME window.keyboard COMMAND ${IN_SESSION} $<TARGET_FILE:window_keyboard_test>)
set_tests_properties(window.keyboard PROPERTIES TIMEOUT 300 LABELS window)
