; The VeskVPN installer for 64-bit Windows, made by makensis through packaging/windows_installer.cmake,
; which defines VESK_VERSION, VESK_STAGE_DIR, VESK_OUT_FILE, VESK_ICON, VESK_SIZE_KB and writes the two
; file lists (installed_files.nsh, uninstalled_files.nsh) from the same staged folder: the uninstaller
; removes exactly the files the installer put there, and folders only when they are then empty.
; A 64-bit installer, like the program it carries.
Target amd64-unicode
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define PRODUCT_NAME "VeskVPN"
!define PRODUCT_PUBLISHER "VeskVPN"
!define PROGRAM_FILE "veskvpn_app.exe"
!define SERVICE_FILE "veskvpn_service.exe"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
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
  ; The running service holds its program and the cores: this build's own service program stops it (never
  ; a program from the installed folder), before any file is replaced.
  InitPluginsDir
  SetOutPath "$PLUGINSDIR"
  File "/oname=$PLUGINSDIR\${SERVICE_FILE}" "${VESK_STAGE_DIR}/${SERVICE_FILE}"
  ExecWait '"$PLUGINSDIR\${SERVICE_FILE}" --stop'
  ; Upgrade in place: the installed version's uninstaller holds the only list of its files. It runs as a
  ; copy outside the folder, told that this is an upgrade (the user's autostart and the service's folder stay).
  ${If} ${FileExists} "$INSTDIR\${UNINSTALLER_FILE}"
    CopyFiles /SILENT "$INSTDIR\${UNINSTALLER_FILE}" "$PLUGINSDIR\previous-uninstall.exe"
    ExecWait '"$PLUGINSDIR\previous-uninstall.exe" /S /UPGRADE _?=$INSTDIR'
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

  ; The folder's access list (SYSTEM and Administrators full control, users read and execute: what runs as
  ; LocalSystem cannot be replaced by anyone else), then the service, registered and started.
  ExecWait '"$INSTDIR\${SERVICE_FILE}" --install' $0
  ${If} $0 != 0
    SetErrorLevel 2
    DetailPrint "The VeskVPN Tunnel service could not be installed (error $0)."
  ${EndIf}
SectionEnd

Section "Uninstall"
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/UPGRADE" $2
  ${If} ${Errors}
    StrCpy $2 "no"
  ${Else}
    StrCpy $2 "yes"
  ${EndIf}
  ; On an upgrade the new installer has stopped the service and re-points its entry.
  ${If} $2 == "no"
    ExecWait '"$INSTDIR\${SERVICE_FILE}" --uninstall'
  ${EndIf}
  !include "uninstalled_files.nsh"
  Delete "$INSTDIR\${UNINSTALLER_FILE}"
  RMDir "$INSTDIR"

  SetShellVarContext all
  Delete "${SHORTCUT_FILE}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ${If} $2 == "no"
    ; What the program and its service leave: the sign-in autostart and the service's folder.
    DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT_NAME}"
    RMDir /r "$APPDATA\${PRODUCT_NAME}"
  ${EndIf}
SectionEnd
