# Test deployment: every host is a name under .test that the test build
# routes to the loopback operator of tests/support; keys are the test keys
# whose private halves live in tests/support/test_keys.hpp; the certificate
# authority is the one the test support makes in the build folder.
include(${CMAKE_CURRENT_LIST_DIR}/deployment.example.cmake)
set(BREVANTO_API_HOST "api.brevanto.test")
set(BREVANTO_GATE_HOST "gate.brevanto.test")
set(BREVANTO_DOWNLOAD_HOST "dl.brevanto.test")
set(BREVANTO_CODEHOST_API_HOST "api.codehost.test")
set(BREVANTO_CODEHOST_RAW_HOST "raw.codehost.test")
set(BREVANTO_CODEHOST_WEB_HOST "codehost.test")
set(BREVANTO_CODEHOST_OBJECTS_HOST "objects.codehost.test")
set(BREVANTO_CODEHOST_ASSETS_HOST "assets.codehost.test")
set(BREVANTO_LINK_TELEGRAM "https://t.brevanto.test/channel")
set(BREVANTO_LINK_DISCORD "https://chat.brevanto.test/invite")
set(BREVANTO_LINK_SHOP "https://shop.brevanto.test/")
set(BREVANTO_UPTIME_HOST "uptime.brevanto.test")
set(BREVANTO_ACCESS_TOKEN "test-token-0123456789abcdefghijk")
set(BREVANTO_CA_FILE "${CMAKE_BINARY_DIR}/test-pki/ca.pem")
# Only the test build may route hosts to the loopback operator.
set(BREVANTO_TEST_HOOKS ON)
set(BREVANTO_SITE "https://brevanto.test/")
set(BREVANTO_PLAYER_HEAD_HOST "heads.brevanto.test")
set(BREVANTO_STREAM_SITE "https://stream.brevanto.test/")
set(BREVANTO_STREAM_CHANNEL_1 "https://stream.brevanto.test/brevanto_one")
set(BREVANTO_STREAM_CHANNEL_2 "https://stream.brevanto.test/brevanto_two")

set(BREVANTO_JAVA_PROVIDER_HOST "jre.brevanto.test")

set(BREVANTO_GAME_SERVER_HOST "play.brevanto.test")
set(BREVANTO_FORMER_SERVER_HOST "old.brevanto.test")

