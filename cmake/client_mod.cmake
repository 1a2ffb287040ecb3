# The auto-connect client mod: compiled against the compile-only layer in
# client_mod/compile_layer (none of it goes into the jar), packed with its
# metadata, and embedded in the launcher as bytes.
find_package(Java 17 REQUIRED COMPONENTS Runtime Development)

set(MOD_DIR ${CMAKE_CURRENT_SOURCE_DIR}/client_mod)
set(MOD_OUT ${CMAKE_BINARY_DIR}/client_mod)
set(MOD_JAR ${MOD_OUT}/brevanto_lock.jar)
configure_file(${MOD_DIR}/src/com/brevanto/lock/Defaults.java.in
               ${MOD_OUT}/gen/com/brevanto/lock/Defaults.java @ONLY)
file(GLOB_RECURSE MOD_SOURCES CONFIGURE_DEPENDS ${MOD_DIR}/src/*.java)
file(GLOB_RECURSE MOD_LAYER CONFIGURE_DEPENDS ${MOD_DIR}/compile_layer/*.java)
file(GLOB_RECURSE MOD_RESOURCES CONFIGURE_DEPENDS ${MOD_DIR}/resources/*)

add_custom_command(
  OUTPUT ${MOD_JAR}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${MOD_OUT}/classes
  COMMAND ${CMAKE_COMMAND} -E make_directory ${MOD_OUT}/classes
  COMMAND ${Java_JAVAC_EXECUTABLE} --release 17 -encoding UTF-8 -Xlint:all -Werror
          -implicit:none -sourcepath ${MOD_DIR}/compile_layer -d ${MOD_OUT}/classes
          ${MOD_SOURCES} ${MOD_OUT}/gen/com/brevanto/lock/Defaults.java
  COMMAND ${CMAKE_COMMAND} -E rm -f ${MOD_JAR}
  COMMAND ${Java_JAR_EXECUTABLE} --create --file ${MOD_JAR} --no-manifest
          -C ${MOD_OUT}/classes . -C ${MOD_DIR}/resources .
  DEPENDS ${MOD_SOURCES} ${MOD_LAYER} ${MOD_RESOURCES} ${MOD_OUT}/gen/com/brevanto/lock/Defaults.java
  COMMENT "Building the auto-connect client mod"
  VERBATIM)

set(MOD_CPP ${CMAKE_BINARY_DIR}/generated/brevanto_lock_jar.cpp)
add_custom_command(
  OUTPUT ${MOD_CPP}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${MOD_JAR} -DOUTPUT=${MOD_CPP} -P
          ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_mod.cmake
  DEPENDS ${MOD_JAR} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_mod.cmake
  VERBATIM)
target_sources(brevanto_core PRIVATE ${MOD_CPP})
