# cmake -DLIBRARY=<file> [-DREADELF=<readelf>] -P check_unlinked.cmake
# Fails when LIBRARY needs QtKeychain or libsecret itself: they come with the keychain module, loaded on the
# first secret, and must not be loaded with the program.
if(NOT READELF)
  set(READELF readelf)
endif()
execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${READELF} -d ${LIBRARY} failed")
endif()
if(dynamic MATCHES "NEEDED[^\n]*(qt6keychain|libsecret)")
  message(FATAL_ERROR "${LIBRARY} links ${CMAKE_MATCH_1}: it belongs to the keychain module (app/keychain_module)")
endif()
