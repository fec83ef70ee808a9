# nlohmann_json::nlohmann_json for the Windows cross-builds: this machine's header-only package, through a
# folder that holds only its headers (a link to them), so that /usr/include itself is never on the path.
set(_host_headers ${CMAKE_BINARY_DIR}/host_headers)
file(MAKE_DIRECTORY ${_host_headers})
if(NOT EXISTS ${_host_headers}/nlohmann)
  file(CREATE_LINK /usr/include/nlohmann ${_host_headers}/nlohmann SYMBOLIC)
endif()
add_library(nlohmann_json_headers INTERFACE)
target_include_directories(nlohmann_json_headers SYSTEM INTERFACE ${_host_headers})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json_headers)
