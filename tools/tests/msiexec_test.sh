#!/usr/bin/env bash
# The demo's msiexec.exe on packages and entries it must not trust: names
# from a package and its path are only ever data, packages that would put
# files outside the user's Programs folder are refused, and an uninstall
# removes nothing outside that folder.
#
#   msiexec_test.sh TOOLS_DIR   (the folder of msiexec.exe and kvx-reg)
set -euo pipefail
tools=$1

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
export KVX_PLATFORM_ROOT=$tmp/platform XDG_DATA_HOME=$tmp/data PATH=$tools:/usr/bin:/bin
programs=$tmp/data/Programs
uninstall='Software\Microsoft\Windows\CurrentVersion\Uninstall'
code='{6F1C8E42-5B0D-4C57-9E2A-3D7B1A9C4E11}'
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
# Runs msiexec.exe and checks its exit code.
expect() {
  local want=$1 got=0
  shift
  msiexec.exe "$@" 2>>"$tmp/stderr" || got=$?
  ((got == want)) || fail "msiexec.exe $* ended with $got, not $want"
}
entry() { kvx-reg get HKCU "$uninstall\\$code" "$1" 2>/dev/null; }

# A package of one file, a.txt, in Programs/FOLDER below ROOT.
package() {
  local out=$1 name=$2 root=$3 folder=$4
  [[ -e a.txt ]] || echo "a task" >a.txt
  cat >fixture.wxs <<'WXS'
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="6F1C8E42-5B0D-4C57-9E2A-3D7B1A9C4E11" Name="$(var.Name)" Language="1033"
           Version="2.0.0" Manufacturer="Maker" UpgradeCode="0B4E7D21-8A3F-4F6C-A1D5-92C6E8B3F7A5">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perUser"/>
    <Media Id="1" Cabinet="a.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="$(var.Root)">
        <Directory Id="ProgramsFolder" Name="Programs">
          <Directory Id="INSTALLDIR" Name="$(var.Folder)">
            <Component Id="C" Guid="3C9A5E17-2D84-4B6F-8E01-7F5A2C9D6B34" Win64="yes">
              <File Id="F" Name="a.txt" Source="a.txt"/>
              <RegistryValue Root="HKCU" Key="Software\Maker" Name="I" Type="integer" Value="1"
                             KeyPath="yes"/>
            </Component>
          </Directory>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="C"/></Feature>
  </Product>
</Wix>
WXS
  wixl --arch x64 -D "Name=$name" -D "Root=$root" -D "Folder=$folder" -o "$out" fixture.wxs
}

# Names from the package and a package path full of shell syntax install
# as they are and run nothing.
# shellcheck disable=SC2016 # shell syntax that must stay text
evil_name='Tasks $(touch PWNED) `touch PWNED`'
# shellcheck disable=SC2016
evil_folder='It;s $(touch PWNED) "x"'
mkdir -p "$tmp/a b \$(touch PWNED)"
evil_package="$tmp/a b \$(touch PWNED)/p';touch PWNED;'.msi"
package "$evil_package" "$evil_name" LocalAppDataFolder "$evil_folder"
expect 0 /i "$evil_package" /passive /norestart
[[ -f "$programs/$evil_folder/a.txt" ]] || fail "the file is not in $programs/$evil_folder"
[[ $(entry DisplayName) == "$evil_name" ]] || fail "DisplayName is '$(entry DisplayName)'"
[[ $(entry InstallLocation) == "$programs/$evil_folder" ]] || fail "InstallLocation is '$(entry InstallLocation)'"
[[ $(entry UninstallString) == "MsiExec.exe /X$code" ]] || fail "UninstallString is '$(entry UninstallString)'"
# Installing again replaces the folder: a file the package does not have goes.
touch "$programs/$evil_folder/stale"
expect 0 -I "$evil_package" /qn
[[ -f "$programs/$evil_folder/a.txt" && ! -e "$programs/$evil_folder/stale" ]] ||
  fail "a second install did not replace the folder"
# When the entry cannot be written, the install fails and the earlier
# install's files stay as they were.
mkdir -p "$tmp/broken"
# shellcheck disable=SC2016 # the fake's own variables
printf '#!/bin/sh\n[ "$1" = set ] && exit 2\nexec %q "$@"\n' "$tools/kvx-reg" >"$tmp/broken/kvx-reg"
chmod 755 "$tmp/broken/kvx-reg"
touch "$programs/$evil_folder/mine"
PATH=$tmp/broken:$PATH expect 67 /i "$evil_package" /qn
[[ -f "$programs/$evil_folder/mine" ]] || fail "a failed install lost the earlier install's files"
kvx-reg set HKCU "$uninstall\\$code" DisplayName REG_SZ Tasks
kvx-reg set HKCU "$uninstall\\$code" InstallLocation REG_SZ "$programs/$evil_folder"
expect 0 "/x${code,,}" /qn
[[ ! -e "$programs/$evil_folder" ]] || fail "the folder is still there after /x"
if entry DisplayName >/dev/null; then fail "the entry is still there after /x"; fi
expect 69 /X "$code"
[[ -z $(find "$tmp" -name PWNED) ]] || fail "a name from the package or its path was run"

# Packages that would write outside a folder of Programs, or are no package.
package dots.msi Dots LocalAppDataFolder ..
package machine.msi Machine ProgramFiles64Folder Machine
echo "not a package" >text.msi
for c in "dots.msi 67" "machine.msi 67" "text.msi 83" "missing.msi 83"; do
  expect "${c#* }" /i "${c% *}" /qn
  if entry DisplayName >/dev/null; then fail "${c% *} left an entry"; fi
done
[[ -z $(find "$tmp/data" -name a.txt) ]] || fail "a refused package left files: $(find "$tmp/data" -name a.txt)"

# Entries whose InstallLocation is not a folder inside Programs: the
# uninstall removes nothing and fails; a link inside Programs goes, not what
# it points at.
mkdir -p "$tmp/keep" "$programs"
echo "keep me" >"$tmp/keep/a.txt"
ln -s "$tmp/keep" "$programs/link"
for c in "$tmp/keep|67" "$programs/../../keep|67" "$programs/..|67" "$programs|67" "$programs/link|0"; do
  location=${c%|*}
  kvx-reg set HKCU "$uninstall\\$code" DisplayName REG_SZ Tasks
  kvx-reg set HKCU "$uninstall\\$code" InstallLocation REG_SZ "$location"
  expect "${c##*|}" "/X$code" /qn
  [[ -f $tmp/keep/a.txt && -d $programs ]] || fail "the uninstall of InstallLocation $location removed what it must not"
  if [[ ${c##*|} == 0 ]]; then
    [[ ! -L $programs/link ]] || fail "the link in Programs is still there"
    if entry DisplayName >/dev/null; then fail "the entry of $location is still there"; fi
  else
    entry DisplayName >/dev/null || fail "the entry of $location was removed"
  fi
done

# Command lines that msiexec.exe does not take.
for args in "" "/y" "/i" "/x" "/x nope" "/x{6F1C8E42}" "/i a.msi /x $code" "/i a.msi NAME=1"; do
  # shellcheck disable=SC2086 # split into arguments on purpose
  expect 103 $args
done

if ((failures > 0)); then
  cat "$tmp/stderr" >&2
  exit 1
fi
echo "msiexec.exe kept to its folder"
