# The page: built with npm (Vite) inside this build, then packed by
# page_packer into a generated source of the core library, together with
# the window icon's pixels.
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
target_link_libraries(brevanto_core PUBLIC PkgConfig::BROTLI)

set(PAGE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/frontend)
set(PAGE_OUT ${CMAKE_BINARY_DIR}/page/dist)
set(PAGE_STAMP ${CMAKE_BINARY_DIR}/page/dist.stamp)
set(PAGE_DATA ${CMAKE_BINARY_DIR}/generated/packed_page_data.cpp)

if(NOT EXISTS ${PAGE_DIR}/node_modules)
  message(FATAL_ERROR "frontend/node_modules is missing: run `make` (it runs npm ci) first")
endif()
find_program(BREVANTO_NPM npm REQUIRED)

# The deployment values the page shows and opens, handed to the Vite build
# as constants.
set(PAGE_DEPLOYMENT ${CMAKE_BINARY_DIR}/page/deployment.json)
file(CONFIGURE OUTPUT ${PAGE_DEPLOYMENT} @ONLY CONTENT [[{
  "version": "@BREVANTO_VERSION@",
  "site": "@BREVANTO_SITE@",
  "store": "@BREVANTO_LINK_SHOP@",
  "chat": "@BREVANTO_LINK_DISCORD@",
  "channel": "@BREVANTO_LINK_TELEGRAM@",
  "codehostHost": "@BREVANTO_CODEHOST_WEB_HOST@",
  "releases": "https://@BREVANTO_CODEHOST_WEB_HOST@/@BREVANTO_CODEHOST_REPO@/releases",
  "rawHost": "@BREVANTO_CODEHOST_RAW_HOST@",
  "downloadHost": "@BREVANTO_DOWNLOAD_HOST@",
  "headHost": "@BREVANTO_PLAYER_HEAD_HOST@",
  "streamSite": "@BREVANTO_STREAM_SITE@",
  "streamers": [
    {"login": "@BREVANTO_STREAMER_1_LOGIN@", "name": "@BREVANTO_STREAMER_1_NAME@",
     "avatar": "/images/streamers/avatar_1.png", "url": "@BREVANTO_STREAM_CHANNEL_1@"},
    {"login": "@BREVANTO_STREAMER_2_LOGIN@", "name": "@BREVANTO_STREAMER_2_NAME@",
     "avatar": "/images/streamers/avatar_2.png", "url": "@BREVANTO_STREAM_CHANNEL_2@"}
  ]
}
]])

file(GLOB_RECURSE PAGE_INPUTS CONFIGURE_DEPENDS ${PAGE_DIR}/src/* ${PAGE_DIR}/public/*)
list(APPEND PAGE_INPUTS ${PAGE_DIR}/index.html ${PAGE_DIR}/package.json
     ${PAGE_DIR}/package-lock.json ${PAGE_DIR}/vite.config.ts ${PAGE_DIR}/tsconfig.json
     ${PAGE_DIR}/deployment.config.ts ${PAGE_DEPLOYMENT})
add_custom_command(
  OUTPUT ${PAGE_STAMP}
  COMMAND ${CMAKE_COMMAND} -E env BREVANTO_PAGE_DEPLOYMENT=${PAGE_DEPLOYMENT}
          ${BREVANTO_NPM} run --silent build -- --outDir ${PAGE_OUT} --logLevel error
  COMMAND ${CMAKE_COMMAND} -E touch ${PAGE_STAMP}
  WORKING_DIRECTORY ${PAGE_DIR}
  DEPENDS ${PAGE_INPUTS}
  COMMENT "Building the page"
  VERBATIM)

add_executable(page_packer tools/page_packer.cpp)
target_include_directories(page_packer PRIVATE src)
target_link_libraries(page_packer PRIVATE OpenSSL::Crypto PkgConfig::BROTLI)
add_custom_command(
  OUTPUT ${PAGE_DATA}
  COMMAND page_packer ${PAGE_OUT} ${PAGE_DATA}
  DEPENDS page_packer ${PAGE_STAMP}
  COMMENT "Packing the page"
  VERBATIM)

# The window icon: 32 x 32 RGBA, compiled in.
set(ICON_RGBA ${PAGE_DIR}/icons/icon-32.rgba)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ICON_RGBA})
file(READ ${ICON_RGBA} ICON_HEX HEX)
string(LENGTH "${ICON_HEX}" ICON_HEX_LEN)
if(NOT ICON_HEX_LEN EQUAL 8192)
  message(FATAL_ERROR "frontend/icons/icon-32.rgba must hold 4096 bytes")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," ICON_BYTES "${ICON_HEX}")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/window_icon_data.cpp CONTENT
"// Generated from frontend/icons/icon-32.rgba. Do not edit.
#include \"app_context.hpp\"

namespace brevanto::app {
namespace {
const unsigned char kIcon[4096] = {${ICON_BYTES}};
}  // namespace
std::span<const unsigned char, 4096> window_icon_rgba() { return std::span<const unsigned char, 4096>(kIcon); }
}  // namespace brevanto::app
")

target_sources(brevanto_core PRIVATE ${PAGE_DATA} ${CMAKE_BINARY_DIR}/generated/window_icon_data.cpp)
