# The mod's behaviour: its jar with the behaving layer of the game and
# loader names, driven by a small Java program.
set(MOD_TEST_OUT ${CMAKE_BINARY_DIR}/client_mod/test_classes)
file(GLOB_RECURSE MOD_TEST_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/client_mod/test_layer/*.java ${CMAKE_SOURCE_DIR}/client_mod/test/*.java)
add_custom_command(
  OUTPUT ${MOD_TEST_OUT}/.built
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${MOD_TEST_OUT}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${MOD_TEST_OUT}
  COMMAND ${Java_JAVAC_EXECUTABLE} --release 17 -encoding UTF-8 -cp ${MOD_JAR}
          -d ${MOD_TEST_OUT} ${MOD_TEST_SOURCES}
  COMMAND ${CMAKE_COMMAND} -E touch ${MOD_TEST_OUT}/.built
  DEPENDS ${MOD_TEST_SOURCES} ${MOD_JAR}
  VERBATIM)
add_custom_target(client_mod_harness ALL DEPENDS ${MOD_TEST_OUT}/.built)
add_test(NAME client_mod.harness
         COMMAND ${Java_JAVA_EXECUTABLE} -cp ${MOD_JAR}:${MOD_TEST_OUT} com.brevanto.lock.ModDriver)
