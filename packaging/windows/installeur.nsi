; The Windows installer of QARO Veraza. Built by `make windows`:
;   makensis -DVERSION=x.y.z -DEDITEUR=... -DEXE=qaro-veraza.exe -DICONE=qaro-veraza.ico
;            -DSORTIE=QARO-Veraza-x.y.z-installation.exe installeur.nsi
; Installs for the current user (no administrator rights) or for all users; silent with /S,
; /CurrentUser or /AllUsers choosing the mode. The uninstaller leaves the data directory
; (%USERPROFILE%\QaroRirudu\data) in place.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!define PRODUIT "QARO Veraza"
!define CLE_DESINSTALLATION "Software\Microsoft\Windows\CurrentVersion\Uninstall\QARO Veraza"

!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_INSTALLMODE_DEFAULT_CURRENTUSER
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR "${PRODUIT}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${CLE_DESINSTALLATION}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME "InstallLocation"
!include MultiUser.nsh
!include MUI2.nsh
!include x64.nsh

Name "${PRODUIT} ${VERSION}"
OutFile "${SORTIE}"
BrandingText "${EDITEUR}"
Icon "${ICONE}"
UninstallIcon "${ICONE}"
!define MUI_ICON "${ICONE}"
!define MUI_UNICON "${ICONE}"
!define MUI_ABORTWARNING

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1036 "ProductName" "${PRODUIT}"
VIAddVersionKey /LANG=1036 "CompanyName" "${EDITEUR}"
VIAddVersionKey /LANG=1036 "FileDescription" "Installation de ${PRODUIT}"
VIAddVersionKey /LANG=1036 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1036 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1036 "LegalCopyright" "© ${EDITEUR}"

!define MUI_WELCOMEPAGE_TEXT "Cet assistant installe ${PRODUIT} ${VERSION}, la comptabilité et la paie du cabinet.$\r$\n$\r$\nVos dossiers restent dans le dossier QaroRirudu\data de votre profil : une mise à jour ou une désinstallation ne les touche pas."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\qaro-veraza.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Démarrer ${PRODUIT} (le navigateur s'ouvre sur http://127.0.0.1:5023)"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "French"

Function .onInit
  !insertmacro MULTIUSER_INIT
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "${PRODUIT} demande une version 64 bits de Windows."
    Abort
  ${EndIf}
FunctionEnd

Function un.onInit
  !insertmacro MULTIUSER_UNINIT
FunctionEnd

Section "${PRODUIT}" SecPrincipale
  SectionIn RO
  SetOutPath "$INSTDIR"
  ; A running copy holds its executable: NSIS then offers to retry once it is closed.
  File "/oname=qaro-veraza.exe" "${EXE}"
  WriteUninstaller "$INSTDIR\desinstaller.exe"

  CreateDirectory "$SMPROGRAMS\${PRODUIT}"
  CreateShortcut "$SMPROGRAMS\${PRODUIT}\${PRODUIT}.lnk" "$INSTDIR\qaro-veraza.exe" "" "$INSTDIR\qaro-veraza.exe" 0
  CreateShortcut "$SMPROGRAMS\${PRODUIT}\Désinstaller ${PRODUIT}.lnk" "$INSTDIR\desinstaller.exe"
  CreateShortcut "$DESKTOP\${PRODUIT}.lnk" "$INSTDIR\qaro-veraza.exe" "" "$INSTDIR\qaro-veraza.exe" 0

  ; The entry of the installed programs, in the hive of the mode chosen.
  WriteRegStr SHCTX "${CLE_DESINSTALLATION}" "DisplayName" "${PRODUIT}"
  WriteRegStr SHCTX "${CLE_DESINSTALLATION}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${CLE_DESINSTALLATION}" "Publisher" "${EDITEUR}"
  WriteRegStr SHCTX "${CLE_DESINSTALLATION}" "DisplayIcon" "$INSTDIR\qaro-veraza.exe"
  WriteRegStr SHCTX "${CLE_DESINSTALLATION}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${CLE_DESINSTALLATION}" "UninstallString" '"$INSTDIR\desinstaller.exe" /$MultiUser.InstallMode'
  WriteRegStr SHCTX "${CLE_DESINSTALLATION}" "QuietUninstallString" '"$INSTDIR\desinstaller.exe" /$MultiUser.InstallMode /S'
  WriteRegDWORD SHCTX "${CLE_DESINSTALLATION}" "NoModify" 1
  WriteRegDWORD SHCTX "${CLE_DESINSTALLATION}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$INSTDIR\qaro-veraza.exe"
  Delete "$INSTDIR\desinstaller.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUIT}\${PRODUIT}.lnk"
  Delete "$SMPROGRAMS\${PRODUIT}\Désinstaller ${PRODUIT}.lnk"
  RMDir "$SMPROGRAMS\${PRODUIT}"
  Delete "$DESKTOP\${PRODUIT}.lnk"
  DeleteRegKey SHCTX "${CLE_DESINSTALLATION}"
  ; The data directory is never removed: the books stay.
  IfSilent +2
    MessageBox MB_ICONINFORMATION "Vos dossiers sont conservés dans $PROFILE\QaroRirudu\data."
SectionEnd
