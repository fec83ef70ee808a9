# Makes VeskVPN-<version>-setup.exe from a staged Windows folder with NSIS:
#   cmake -DSTAGE_DIR=<staged folder> -DOUT_DIR=<where the installer goes> -DVERSION=<x.y.z>
#         [-DMAKENSIS=<makensis>] -P packaging/windows_installer.cmake
# The lists of files to install and to remove are written from the staged folder, one line per file.
cmake_minimum_required(VERSION 3.25)
foreach(var STAGE_DIR OUT_DIR VERSION)
  if(NOT ${var})
    message(FATAL_ERROR "windows_installer.cmake: ${var} is not set")
  endif()
endforeach()
if(NOT EXISTS "${STAGE_DIR}/veskvpn_app.exe" OR NOT EXISTS "${STAGE_DIR}/data/app.dll")
  message(FATAL_ERROR "windows_installer.cmake: ${STAGE_DIR} holds no veskvpn_app.exe with data/app.dll")
endif()
# The installer stops a running service with this build's own service program before it replaces files.
if(NOT EXISTS "${STAGE_DIR}/veskvpn_service.exe")
  message(FATAL_ERROR "windows_installer.cmake: ${STAGE_DIR} holds no veskvpn_service.exe")
endif()
if(NOT MAKENSIS)
  find_program(MAKENSIS makensis REQUIRED)
endif()
get_filename_component(STAGE_DIR "${STAGE_DIR}" ABSOLUTE)
get_filename_component(OUT_DIR "${OUT_DIR}" ABSOLUTE)
set(work_dir "${OUT_DIR}/nsis")
file(MAKE_DIRECTORY "${work_dir}")

# NSIS reads "$" as the start of a variable: a literal one is "$$". Installed paths use backslashes.
function(nsis_text out text)
  string(REPLACE "$" "$$" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
function(nsis_installed_path out relative)
  nsis_text(text "${relative}")
  string(REPLACE "/" "\\" text "${text}")
  if(text STREQUAL "")
    set(${out} "$INSTDIR" PARENT_SCOPE)
  else()
    set(${out} "$INSTDIR\\${text}" PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${STAGE_DIR}" "${STAGE_DIR}/*")
file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${STAGE_DIR}" "${STAGE_DIR}/*")
list(SORT files)
set(dirs "")
foreach(entry ${entries})
  if(IS_DIRECTORY "${STAGE_DIR}/${entry}")
    list(APPEND dirs "${entry}")
  endif()
endforeach()
if("uninstall.exe" IN_LIST files)
  message(FATAL_ERROR "windows_installer.cmake: the staged folder must not hold uninstall.exe")
endif()

set(install_lines "")
set(uninstall_lines "")
set(current_dir "-")
set(size_bytes 0)
foreach(file ${files})
  get_filename_component(dir "${file}" DIRECTORY)
  if(NOT dir STREQUAL current_dir)
    nsis_installed_path(target "${dir}")
    string(APPEND install_lines "SetOutPath \"${target}\"\n")
    set(current_dir "${dir}")
  endif()
  nsis_text(source "${STAGE_DIR}/${file}")
  nsis_installed_path(installed "${file}")
  string(APPEND install_lines "File \"${source}\"\n")
  string(APPEND uninstall_lines "Delete \"${installed}\"\n")
  file(SIZE "${STAGE_DIR}/${file}" size)
  math(EXPR size_bytes "${size_bytes} + ${size}")
endforeach()
# Deepest folders first; RMDir without /r leaves a folder that still holds something not ours.
list(SORT dirs ORDER DESCENDING)
foreach(dir ${dirs})
  nsis_installed_path(installed "${dir}")
  string(APPEND uninstall_lines "RMDir \"${installed}\"\n")
endforeach()
math(EXPR size_kb "(${size_bytes} + 1023) / 1024")

file(WRITE "${work_dir}/installed_files.nsh" "${install_lines}")
file(WRITE "${work_dir}/uninstalled_files.nsh" "${uninstall_lines}")

set(out_file "${OUT_DIR}/VeskVPN-${VERSION}-setup.exe")
execute_process(
  COMMAND "${MAKENSIS}" -V2 -NOCD
    "-DVESK_VERSION=${VERSION}" "-DVESK_OUT_FILE=${out_file}" "-DVESK_SIZE_KB=${size_kb}" "-DVESK_STAGE_DIR=${STAGE_DIR}"
    "-DVESK_ICON=${CMAKE_CURRENT_LIST_DIR}/../host/veskvpn_app.ico"
    "-X!addincludedir ${work_dir}"
    "${CMAKE_CURRENT_LIST_DIR}/veskvpn_installer.nsi"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "windows_installer.cmake: makensis failed (${result})")
endif()
message(STATUS "Installer: ${out_file}")
