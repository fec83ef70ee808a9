# Installation layout and packages.
#   Linux:   <prefix>/lib/veskvpn/{veskvpn_app,data/app.so,data/veskvpn_keychain.so}, <prefix>/bin/veskvpn (link),
#            a desktop entry.
#            `cpack -G DEB` in a build folder makes the Debian package.
#   Windows: <install dir>/{veskvpn_app.exe,data/app.dll,qt.conf,Qt and C++ runtime DLLs,platforms/,styles/,
#            tls/,bin/<cores from VESK_CORES_DIR>}: `cmake --install` stages a folder that runs as it is, and
#            packaging/windows_installer.cmake makes the NSIS installer from it (scripts/build-windows does both).
if(NOT TARGET veskvpn_app OR NOT TARGET app)
  return()
endif()
include(GNUInstallDirs)

set(VESK_CORES_DIR "" CACHE PATH
  "Folder with sing-box.exe, xray.exe, tun2socks.exe and wintun.dll, installed as bin/ (Windows)")

if(WIN32)
  set(vesk_app_dir .)
else()
  set(vesk_app_dir ${CMAKE_INSTALL_LIBDIR}/veskvpn)
endif()
install(TARGETS veskvpn_app RUNTIME DESTINATION ${vesk_app_dir})
# The DLL's import library (Windows) is not part of the installation.
install(TARGETS app LIBRARY DESTINATION ${vesk_app_dir}/data RUNTIME DESTINATION ${vesk_app_dir}/data
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} EXCLUDE_FROM_ALL)

if(WIN32)
  # The tunnel service beside the program: its pipe admits only the veskvpn_app.exe of its own folder.
  install(TARGETS veskvpn_service RUNTIME DESTINATION .)
  include(${CMAKE_CURRENT_LIST_DIR}/windows_runtime.cmake)
  if(VESK_CORES_DIR)
    install(DIRECTORY ${VESK_CORES_DIR}/ DESTINATION bin)
  endif()
else()
  # The credential store's module, loaded from data/ beside the program on the first secret.
  install(TARGETS veskvpn_keychain LIBRARY DESTINATION ${vesk_app_dir}/data)
  # The program finds data/ beside its real path, so a link in bin/ is enough.
  install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(CREATE_LINK ../${vesk_app_dir}/veskvpn_app
         \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/veskvpn\" SYMBOLIC)")
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/veskvpn.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/veskvpn.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
endif()

set(CPACK_PACKAGE_NAME veskvpn)
set(CPACK_PACKAGE_VENDOR "VeskVPN")
set(CPACK_PACKAGE_CONTACT "VeskVPN <support@veskvpn.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "VPN client: one button routes IPv4 traffic through a VLESS server")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY VeskVPN)
set(CPACK_PACKAGE_EXECUTABLES veskvpn_app VeskVPN)
set(CPACK_PACKAGE_FILE_NAME veskvpn-${PROJECT_VERSION}-${VESK_BUILD_NUMBER})

set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VESK_BUILD_NUMBER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

if(NOT WIN32)
  set(CPACK_GENERATOR DEB)
  include(CPack)
endif()
