; L'installateur du launcher sous Windows : pour l'utilisateur courant seulement (aucun droit
; d'administrateur), une entrée du menu Démarrer et un désinstallateur.
; Avec l'argument /P (mode passif, celui de la mise à jour du launcher) : la progression est
; montrée, rien n'est demandé, et le launcher est relancé à la fin.
; Construit par makensis avec -DSOURCE=<dossier des fichiers> -DSORTIE=<installateur.exe>
; -DVERSION=<x.y.z> -DVERSION_AFFICHEE=<texte> -DICONE=<fichier .ico>, et -DAVEC_SODIUM
; quand la DLL de libsodium est du nombre.

; Installateur 64 bits, comme le launcher (et Wine sans sa partie 32 bits le lance).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define PRODUIT "Brisel"
!define PROGRAMME "brisel-launcher.exe"
!define CLE_DESINSTALLATION "Software\Microsoft\Windows\CurrentVersion\Uninstall\Brisel"

Name "${PRODUIT}"
OutFile "${SORTIE}"
InstallDir "$LOCALAPPDATA\Programs\Brisel"
InstallDirRegKey HKCU "${CLE_DESINSTALLATION}" "InstallLocation"
Icon "${ICONE}"
UninstallIcon "${ICONE}"
BrandingText "${PRODUIT} ${VERSION_AFFICHEE}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1036 "ProductName" "${PRODUIT}"
VIAddVersionKey /LANG=1036 "CompanyName" "brisel"
VIAddVersionKey /LANG=1036 "LegalCopyright" "© brisel"
VIAddVersionKey /LANG=1036 "FileDescription" "Installation de ${PRODUIT}"
VIAddVersionKey /LANG=1036 "FileVersion" "${VERSION_AFFICHEE}"
VIAddVersionKey /LANG=1036 "ProductVersion" "${VERSION_AFFICHEE}"

Var Passif

!define MUI_ICON "${ICONE}"
!define MUI_UNICON "${ICONE}"
!define MUI_ABORTWARNING
!define MUI_PAGE_CUSTOMFUNCTION_PRE SauterEnModePassif
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "French"

Function .onInit
  SetShellVarContext current
  StrCpy $Passif "0"
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/P" $1
  ${IfNot} ${Errors}
    StrCpy $Passif "1"
    SetAutoClose true
  ${EndIf}
FunctionEnd

Function SauterEnModePassif
  ${If} $Passif == "1"
    Abort
  ${EndIf}
FunctionEnd

Section "Brisel"
  SetOutPath "$INSTDIR"
  ; Le launcher qui vient de lancer la mise à jour peut tenir son programme quelques instants
  ; encore : on attend qu'il le lâche plutôt que de poser une question.
  StrCpy $2 0
  ${Do}
    ClearErrors
    Delete "$INSTDIR\${PROGRAMME}"
    ${IfNot} ${FileExists} "$INSTDIR\${PROGRAMME}"
      ${Break}
    ${EndIf}
    IntOp $2 $2 + 1
    ${If} $2 >= 40
      ${Break}
    ${EndIf}
    Sleep 250
  ${Loop}
  File "${SOURCE}\${PROGRAMME}"
  File "${SOURCE}\WebView2Loader.dll"
  !ifdef AVEC_SODIUM
    File "${SOURCE}\libsodium.dll"
  !endif
  WriteUninstaller "$INSTDIR\desinstaller.exe"

  CreateDirectory "$SMPROGRAMS"
  CreateShortcut "$SMPROGRAMS\${PRODUIT}.lnk" "$INSTDIR\${PROGRAMME}"

  WriteRegStr HKCU "${CLE_DESINSTALLATION}" "DisplayName" "${PRODUIT}"
  WriteRegStr HKCU "${CLE_DESINSTALLATION}" "DisplayVersion" "${VERSION_AFFICHEE}"
  WriteRegStr HKCU "${CLE_DESINSTALLATION}" "Publisher" "brisel"
  WriteRegStr HKCU "${CLE_DESINSTALLATION}" "DisplayIcon" "$INSTDIR\${PROGRAMME}"
  WriteRegStr HKCU "${CLE_DESINSTALLATION}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${CLE_DESINSTALLATION}" "UninstallString" '"$INSTDIR\desinstaller.exe"'
  WriteRegStr HKCU "${CLE_DESINSTALLATION}" "QuietUninstallString" '"$INSTDIR\desinstaller.exe" /S'
  WriteRegDWORD HKCU "${CLE_DESINSTALLATION}" "NoModify" 1
  WriteRegDWORD HKCU "${CLE_DESINSTALLATION}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${CLE_DESINSTALLATION}" "EstimatedSize" $0

  ; La mise à jour du launcher s'est arrêtée en passant la main : c'est à nous de le relancer.
  ${If} $Passif == "1"
    Exec '"$INSTDIR\${PROGRAMME}"'
  ${EndIf}
SectionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

; Seuls les fichiers posés par l'installation sont retirés : rien d'autre du dossier (un
; dossier choisi par erreur qui contiendrait autre chose reste intact).
Section "Uninstall"
  Delete "$INSTDIR\${PROGRAMME}"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\libsodium.dll"
  Delete "$INSTDIR\desinstaller.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUIT}.lnk"
  DeleteRegKey HKCU "${CLE_DESINSTALLATION}"
SectionEnd
