; The Windows installer of API Orlavent - teste, built by scripts/windows with
; Debian's makensis:
;   makensis -DVERSION=1.0 -DSTAGE=dir -DOUTFILE=setup.exe installer.nsi
; STAGE holds the program's folder as the zip has it, and files.nsh and
; unfiles.nsh, which list its files (an uninstaller that removes only what it
; installed: the folder may have been chosen with other files in it).
;
; Per user (no administrator needed) or for all users, asked on a page, or
; from the command line with /CurrentUser or /AllUsers (and /S for silence).

; A 64-bit installer for the 64-bit program: it runs where the program does
; (Wine's wine64 included, which runs no 32-bit program).
Target amd64-unicode
!define NAME "API Orlavent — teste"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ApiOrlaventTeste"

!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR "API Orlavent teste"
; Which mode the uninstaller is in: the one that wrote this value.
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${UNINST_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "InstallMode"
!include MultiUser.nsh
!include MUI2.nsh

Name "${NAME}"
OutFile "${OUTFILE}"
SetCompressor /SOLID lzma
RequestExecutionLevel user

!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "PortugueseBR"

Function .onInit
  !insertmacro MULTIUSER_INIT
FunctionEnd

Function un.onInit
  !insertmacro MULTIUSER_UNINIT
FunctionEnd

Section "Programa"
  SetOutPath "$INSTDIR"
  !include "${STAGE}/files.nsh"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\Project1.exe"
  ; SHCTX is HKLM for all users, HKCU for one.
  WriteRegStr SHCTX "${UNINST_KEY}" "DisplayName" "${NAME}"
  WriteRegStr SHCTX "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINST_KEY}" "Publisher" "Orlavent"
  WriteRegStr SHCTX "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\Project1.exe"
  WriteRegStr SHCTX "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode'
  WriteRegStr SHCTX "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode /S'
  WriteRegStr SHCTX "${UNINST_KEY}" "InstallMode" "$MultiUser.InstallMode"
  WriteRegDWORD SHCTX "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINST_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\${NAME}.lnk"
  !include "${STAGE}/unfiles.nsh"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; Per user, the folder that holds it (AppData\Local\Programs) may be one
  ; the installer made: it goes too if nothing else is in it.
  ${If} $MultiUser.InstallMode == CurrentUser
    RMDir "$INSTDIR\.."
  ${EndIf}
  DeleteRegKey SHCTX "${UNINST_KEY}"
SectionEnd
