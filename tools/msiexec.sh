#!/usr/bin/env bash
# The demo's Windows Installer on Linux, built as msiexec.exe beside the other
# tools (build/tools, which `make run` puts on PATH), so that the launcher's
# MSI apps install and uninstall in the demo as they do on Windows.
#
#   msiexec.exe /i PACKAGE.msi [/passive | /qn | /quiet | /norestart ...]
#   msiexec.exe /x {PRODUCT-CODE} [...]      (also /x{PRODUCT-CODE}, /X)
#
# /i reads the package's own tables with msitools: ProductCode, ProductName,
# ProductVersion and Manufacturer from "Property", where its files go from
# "Directory", "Component" and "File", and the files with msiextract. Only
# per-user packages whose files lie in one folder below the local app data's
# "Programs" folder are understood; that folder is
# ${XDG_DATA_HOME:-$HOME/.local/share}/Programs, as the OS layer has it. The
# "Installed apps" entry goes to HKCU\...\Uninstall\{PRODUCT-CODE} through
# kvx-reg, with "MsiExec.exe /X{PRODUCT-CODE}" as its uninstaller.
#
# /x removes the folder that the product's entry names as InstallLocation,
# only when it lies inside that Programs folder, and then the entry.
#
# It never shows a window, so the display options change nothing. Exit codes
# are those of Windows Installer, 0 done, 1603 failed, 1605 the product is
# not installed, 1619 the package cannot be opened, 1639 wrong arguments, cut
# to the 8 bits that an exit status holds here: 67, 69, 83 and 103.
set -uo pipefail

readonly kDone=0 kFailed=$((1603 % 256)) kUnknownProduct=$((1605 % 256))
readonly kBadPackage=$((1619 % 256)) kBadCommandLine=$((1639 % 256))
readonly uninstall_root='Software\Microsoft\Windows\CurrentVersion\Uninstall'

say() { printf 'msiexec: %s\n' "$*" >&2; }
usage() {
  say "usage: msiexec.exe /i PACKAGE.msi [/passive|/qn|/norestart] | msiexec.exe /x {PRODUCT-CODE}"
  exit "$kBadCommandLine"
}

# The per-user programs folder: the local app data folder as the OS layer
# finds it (an XDG_DATA_HOME that is not absolute counts as unset).
programs_folder() {
  local data=${XDG_DATA_HOME:-}
  if [[ $data != /* ]]; then
    [[ -n ${HOME:-} ]] || return 1
    data=$HOME/.local/share
  fi
  printf '%s/Programs' "$data"
}

# {6F1C8E42-5B0D-4C57-9E2A-3D7B1A9C4E10} in capitals, or failure.
product_code() {
  local code=${1^^}
  [[ $code =~ ^\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}$ ]] || return 1
  printf '%s' "$code"
}

# A text fit for the entry: not blank and without control characters.
plain_text() {
  [[ -n ${1//[[:space:]]/} && $1 != *[[:cntrl:]]* ]]
}

# A file or folder name of the package that names one entry of a folder: the
# long name of "short|long", not empty, ".", ".." or holding a separator.
long_name() {
  local name=${1#*|}
  [[ -n $name && $name != . && $name != .. && $name != */* && $name != *\\* &&
    $name != *[[:cntrl:]]* ]] || return 1
  printf '%s' "$name"
}

# The rows of one table of the package, tab-separated, without the three
# header lines and the carriage returns of msiinfo's export.
table() {
  msiinfo export "$package" "$1" | tail -n +4 | tr -d '\r'
}

# Whether PATH holds a folder that lies inside PARENT (both as given; the
# parent is made canonical, the path's own last name is kept, so a link is
# removed and not what it points at).
inside() {
  local path=$1 parent=$2 base
  base=$(basename -- "$path")
  [[ $base != . && $base != .. && $base != / ]] || return 1
  path=$(realpath -m -- "$(dirname -- "$path")")/$base || return 1
  parent=$(realpath -m -- "$parent") || return 1
  [[ $path == "$parent"/* ]]
}

need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || { say "$tool is not on PATH"; exit "$kFailed"; }
  done
}

install_package() {
  need_tools msiinfo msiextract kvx-reg
  if [[ ! -f $package || ! -r $package ]] || ! msiinfo tables "$package" >/dev/null 2>&1; then
    say "cannot open the package $package"
    exit "$kBadPackage"
  fi

  local -A property=()
  local name value
  while IFS=$'\t' read -r name value; do
    [[ -n $name ]] && property[$name]=$value
  done < <(table Property)
  local code version title publisher=${property[Manufacturer]:-}
  if ! code=$(product_code "${property[ProductCode]:-}"); then
    say "the package has no valid ProductCode"
    exit "$kFailed"
  fi
  title=${property[ProductName]:-}
  version=${property[ProductVersion]:-}
  if ! plain_text "$title" || ! plain_text "$version"; then
    say "the package has no valid ProductName or ProductVersion"
    exit "$kFailed"
  fi
  [[ -z $publisher ]] || plain_text "$publisher" || publisher=

  # Each folder's path below LocalAppDataFolder, from the Directory table
  # ("." keeps the parent's path; "target:source" names use the target).
  local -A parent=() dir_name=()
  local id up default
  while IFS=$'\t' read -r id up default; do
    [[ -n $id ]] || continue
    parent[$id]=$up
    dir_name[$id]=${default%%:*}
  done < <(table Directory)
  local -A components=()
  local component
  while IFS=$'\t' read -r _ component name _; do
    long_name "$name" >/dev/null || { say "the package names a file '$name'"; exit "$kFailed"; }
    [[ -n $component ]] && components[$component]=1
  done < <(table File)
  local -A component_dir=()
  while IFS=$'\t' read -r component _ id _; do
    [[ -n $component ]] && component_dir[$component]=$id
  done < <(table Component)

  # Every file's folder must lie in one and the same folder of Programs.
  local folder="" path part steps
  for component in "${!components[@]}"; do
    id=${component_dir[$component]:-}
    path="" steps=0
    while [[ -n $id && $id != LocalAppDataFolder ]]; do
      # A parent that is missing or a loop ends the walk outside the folder.
      steps=$((steps + 1))
      if [[ -z ${parent[$id]+set} ]] || ((steps > 64)); then id=""; break; fi
      if [[ ${dir_name[$id]} != . ]]; then
        part=$(long_name "${dir_name[$id]}") || { say "the package names a folder '${dir_name[$id]}'"; exit "$kFailed"; }
        path=$part${path:+/$path}
      fi
      id=${parent[$id]}
    done
    if [[ $id != LocalAppDataFolder || $path != Programs/?* ]]; then
      say "only packages that install into the user's Programs folder are supported"
      exit "$kFailed"
    fi
    path=${path#Programs/}
    path=${path%%/*}
    if [[ -n $folder && $path != "$folder" ]]; then
      say "the package installs into more than one folder of Programs"
      exit "$kFailed"
    fi
    folder=$path
  done
  if [[ -z $folder ]]; then
    say "the package installs no files"
    exit "$kFailed"
  fi

  local programs target
  programs=$(programs_folder) || { say "the home folder is unknown"; exit "$kFailed"; }
  target=$programs/$folder
  mkdir -p -- "$programs" || exit "$kFailed"
  # Unpacked next to the target, so it moves into place in one step.
  stage=$(mktemp -d -- "$programs/.msiexec.XXXXXX") || exit "$kFailed"
  trap 'rm -rf -- "$stage"' EXIT
  if ! msiextract -C "$stage/files" -- "$package" >/dev/null; then
    say "cannot unpack the files of $package"
    exit "$kFailed"
  fi
  if [[ ! -d $stage/files/Programs/$folder ]]; then
    say "the package's files are not where its tables put them"
    exit "$kFailed"
  fi
  # An earlier install of the folder is replaced, and put back if the new
  # one cannot take its place.
  if [[ -e $target || -L $target ]]; then
    mv -- "$target" "$stage/old" || exit "$kFailed"
  fi
  if ! mv -- "$stage/files/Programs/$folder" "$target"; then
    [[ -e $stage/old || -L $stage/old ]] && mv -- "$stage/old" "$target"
    exit "$kFailed"
  fi

  local key="$uninstall_root\\$code"
  kvx-reg delete HKCU "$key" >/dev/null 2>&1
  if ! { kvx-reg set HKCU "$key" DisplayName REG_SZ "$title" &&
    kvx-reg set HKCU "$key" DisplayVersion REG_SZ "$version" &&
    { [[ -z $publisher ]] || kvx-reg set HKCU "$key" Publisher REG_SZ "$publisher"; } &&
    kvx-reg set HKCU "$key" InstallLocation REG_SZ "$target" &&
    kvx-reg set HKCU "$key" UninstallString REG_SZ "MsiExec.exe /X$code" &&
    kvx-reg set HKCU "$key" WindowsInstaller REG_DWORD 1 &&
    { [[ ${property[ARPNOMODIFY]:-} != 1 ]] || kvx-reg set HKCU "$key" NoModify REG_DWORD 1; }; }; then
    say "cannot register $title among the installed apps"
    kvx-reg delete HKCU "$key" >/dev/null 2>&1
    # Not installed after all: the files of an earlier install come back.
    rm -rf -- "$target"
    [[ -e $stage/old || -L $stage/old ]] && mv -- "$stage/old" "$target"
    exit "$kFailed"
  fi
  exit "$kDone"
}

uninstall_product() {
  need_tools kvx-reg
  local key="$uninstall_root\\$code" location programs
  if ! kvx-reg get HKCU "$key" DisplayName >/dev/null 2>&1; then
    say "the product $code is not installed"
    exit "$kUnknownProduct"
  fi
  location=$(kvx-reg get HKCU "$key" InstallLocation 2>/dev/null) || location=""
  if [[ -n $location ]]; then
    programs=$(programs_folder) || { say "the home folder is unknown"; exit "$kFailed"; }
    if ! inside "$location" "$programs"; then
      say "$location is not inside $programs: it is left alone, and so is the product"
      exit "$kFailed"
    fi
    rm -rf -- "$location" || { say "cannot remove $location"; exit "$kFailed"; }
  fi
  kvx-reg delete HKCU "$key" >/dev/null || exit "$kFailed"
  exit "$kDone"
}

action="" package="" code="" stage=""
while (($# > 0)); do
  arg=$1
  shift
  lower=${arg,,}
  lower=${lower/#-//}
  case $lower in
    /i | /package)
      [[ -z $action && $# -gt 0 ]] || usage
      action=install package=$1
      shift
      ;;
    /x | /uninstall)
      [[ -z $action && $# -gt 0 ]] || usage
      action=uninstall
      code=$(product_code "$1") || usage
      shift
      ;;
    /x\{*)
      [[ -z $action ]] || usage
      action=uninstall
      code=$(product_code "${arg:2}") || usage
      ;;
    /q | /qn | /qb | /qr | /qf | /qn+ | /qb+ | /qb- | /quiet | /passive | /norestart | /promptrestart | /forcerestart) ;;
    *) usage ;;
  esac
done
# A relative package path that begins with a dash must not read as an
# option of msitools.
[[ -z $package || $package == /* ]] || package=./$package
case $action in
  install) install_package ;;
  uninstall) uninstall_product ;;
  *) usage ;;
esac
