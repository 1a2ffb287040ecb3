# The built page in Debian's chromium (playwright-core drives it; it never
# downloads a browser), served over http://127.0.0.1 with the shell's policy
# and fresh nonces, the mock bridge in place of the shell. Screenshots go to
# page-screenshots/ in the build folder.
find_program(NODE node REQUIRED)
find_program(CHROMIUM NAMES chromium chromium-browser REQUIRED)
add_test(NAME page.browser
         COMMAND ${NODE} --test ${CMAKE_SOURCE_DIR}/frontend/test/browser/page.test.mjs
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/frontend)
set_tests_properties(page.browser PROPERTIES TIMEOUT 300 LABELS page ENVIRONMENT
  "BREVANTO_PAGE_DIST=${CMAKE_BINARY_DIR}/page/dist;BREVANTO_PAGE_SCREENSHOTS=${CMAKE_BINARY_DIR}/page-screenshots;BREVANTO_CHROMIUM=${CHROMIUM}")

# The page in the real window of the test build.
if(DEFINED IN_SESSION AND WEBKIT_WEBDRIVER)
  add_executable(window_shot window/window_shot.cpp)
  target_include_directories(window_shot PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(window_shot PRIVATE PkgConfig::WINDOW_X11)
  add_test(NAME window.page
           COMMAND ${IN_SESSION} ${NODE} --test ${CMAKE_CURRENT_SOURCE_DIR}/window/page_test.mjs)
  set_tests_properties(window.page PROPERTIES TIMEOUT 240 LABELS window ENVIRONMENT
    "BREVANTO_EXE=$<TARGET_FILE:Brevanto>;BREVANTO_FRONTEND=${CMAKE_SOURCE_DIR}/frontend;WEBKIT_WEBDRIVER=${WEBKIT_WEBDRIVER};BREVANTO_WINDOW_SCREENSHOTS=${CMAKE_BINARY_DIR}/window-screenshots;BREVANTO_WINDOW_SHOT=$<TARGET_FILE:window_shot>")
endif()

# The play road in chromium with the mock bridge, one row per case.
add_test(NAME page.play
         COMMAND ${NODE} --test ${CMAKE_SOURCE_DIR}/frontend/test/browser/play.test.mjs
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/frontend)
set_tests_properties(page.play PROPERTIES TIMEOUT 300 LABELS page ENVIRONMENT
  "BREVANTO_PAGE_DIST=${CMAKE_BINARY_DIR}/page/dist;BREVANTO_PAGE_SCREENSHOTS=${CMAKE_BINARY_DIR}/page-screenshots;BREVANTO_CHROMIUM=${CHROMIUM}")

# The content views and notices in chromium with the mock bridge.
add_test(NAME page.content
         COMMAND ${NODE} --test ${CMAKE_SOURCE_DIR}/frontend/test/browser/content.test.mjs
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/frontend)
set_tests_properties(page.content PROPERTIES TIMEOUT 300 LABELS page ENVIRONMENT
  "BREVANTO_PAGE_DIST=${CMAKE_BINARY_DIR}/page/dist;BREVANTO_PAGE_SCREENSHOTS=${CMAKE_BINARY_DIR}/page-screenshots;BREVANTO_CHROMIUM=${CHROMIUM}")

# The play road in the real window, the loopback operator in the test.
if(DEFINED IN_SESSION AND WEBKIT_WEBDRIVER)
  add_executable(window_play_road_test ${CMAKE_CURRENT_SOURCE_DIR}/window/play_road_test.cpp)
  target_link_libraries(window_play_road_test PRIVATE brevanto_test_support GTest::gtest_main
                        PkgConfig::WINDOW_X11 PkgConfig::HTTPLIB)
  target_compile_definitions(window_play_road_test PRIVATE WEBKIT_WEBDRIVER="${WEBKIT_WEBDRIVER}")
  add_dependencies(window_play_road_test Brevanto)
  add_test(NAME window.play_road COMMAND ${IN_SESSION} $<TARGET_FILE:window_play_road_test>)
  set_tests_properties(window.play_road PROPERTIES TIMEOUT 480 LABELS window)
endif()

# The settings dialog, maintenance progress and news editor in chromium with the mock bridge.
add_test(NAME page.settings
         COMMAND ${NODE} --test ${CMAKE_SOURCE_DIR}/frontend/test/browser/settings.test.mjs
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/frontend)
set_tests_properties(page.settings PROPERTIES TIMEOUT 300 LABELS page ENVIRONMENT
  "BREVANTO_PAGE_DIST=${CMAKE_BINARY_DIR}/page/dist;BREVANTO_PAGE_SCREENSHOTS=${CMAKE_BINARY_DIR}/page-screenshots;BREVANTO_CHROMIUM=${CHROMIUM}")

# The page by keyboard alone and at 800×400, the accessibility scan and the
# shop's frame rule, in chromium with the mock bridge.
add_test(NAME page.keyboard
         COMMAND ${NODE} --test ${CMAKE_SOURCE_DIR}/frontend/test/browser/keyboard.test.mjs
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/frontend)
set_tests_properties(page.keyboard PROPERTIES TIMEOUT 600 LABELS page ENVIRONMENT
  "BREVANTO_PAGE_DIST=${CMAKE_BINARY_DIR}/page/dist;BREVANTO_PAGE_SCREENSHOTS=${CMAKE_BINARY_DIR}/page-screenshots;BREVANTO_CHROMIUM=${CHROMIUM}")
