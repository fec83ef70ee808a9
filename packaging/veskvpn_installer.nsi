; The VeskVPN installer for 64-bit Windows, made by makensis through packaging/windows_installer.cmake,
; which defines VESK_VERSION, VESK_STAGE_DIR, VESK_OUT_FILE, VESK_ICON, VESK_SIZE_KB and writes the two
; file lists (installed_files.nsh, uninstalled_files.nsh) from the same staged folder: the uninstaller
; removes exactly the files the installer put there, and folders only when they are then empty.
; A 64-bit installer, like the program it carries.
Target amd64-unicode
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "LogicLib.nsh"

!define PRODUCT_NAME "VeskVPN"
!define PRODUCT_PUBLISHER "VeskVPN"
!define PROGRAM_FILE "veskvpn_app.exe"
!define UNINSTALLER_FILE "uninstall.exe"
!define SHORTCUT_FILE "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT_NAME}"

Name "${PRODUCT_NAME}"
OutFile "${VESK_OUT_FILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT_NAME}"
RequestExecutionLevel admin
ShowInstDetails nevershow
ShowUninstDetails nevershow
VIProductVersion "${VESK_VERSION}.0"
VIAddVersionKey /LANG=1049 "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=1049 "CompanyName" "${PRODUCT_PUBLISHER}"
VIAddVersionKey /LANG=1049 "FileDescription" "${PRODUCT_NAME} ${VESK_VERSION}"
VIAddVersionKey /LANG=1049 "FileVersion" "${VESK_VERSION}"
VIAddVersionKey /LANG=1049 "ProductVersion" "${VESK_VERSION}"
VIAddVersionKey /LANG=1049 "LegalCopyright" "${PRODUCT_PUBLISHER}"

!define MUI_ICON "${VESK_ICON}"
!define MUI_UNICON "${VESK_ICON}"
!define MUI_FINISHPAGE_NOAUTOCLOSE
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

Function .onInit
  SetRegView 64
  ; An installed copy is upgraded where it is.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
    StrCpy $INSTDIR $0
  ${EndIf}
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Install"
  ; Upgrade in place: the installed version's uninstaller first removes its own files (it stays where
  ; it is while it runs), so nothing of the previous version is left behind.
  ${If} ${FileExists} "$INSTDIR\${UNINSTALLER_FILE}"
    ExecWait '"$INSTDIR\${UNINSTALLER_FILE}" /S _?=$INSTDIR'
  ${EndIf}

  !include "installed_files.nsh"
  WriteUninstaller "$INSTDIR\${UNINSTALLER_FILE}"

  SetShellVarContext all
  SetOutPath "$INSTDIR"
  CreateShortCut "${SHORTCUT_FILE}" "$INSTDIR\${PROGRAM_FILE}" "" "$INSTDIR\${PROGRAM_FILE}" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VESK_VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PRODUCT_PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM_FILE},0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER_FILE}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER_FILE}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${VESK_SIZE_KB}
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  !include "uninstalled_files.nsh"
  Delete "$INSTDIR\${UNINSTALLER_FILE}"
  RMDir "$INSTDIR"

  SetShellVarContext all
  Delete "${SHORTCUT_FILE}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
