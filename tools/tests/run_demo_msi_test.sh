#!/usr/bin/env bash
# The demo's Windows Installer app goes in and out through the demo (tools/
# run-demo, behind `make run`): the real launcher downloads the package from
# the demo server and runs the demo's msiexec.exe from PATH, which puts its
# files into the user's Programs folder and its entry among the "Installed
# apps"; --list shows it, and --uninstall takes both away again.
#
#   run_demo_msi_test.sh SOURCE_DIR LAUNCHER TOOLS_DIR
set -euo pipefail
root=$1 launcher=$2 tools=$3

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
build=$tmp/build
mkdir -p "$tmp/home" "$build/launcher" "$build/tools"
ln -s "$launcher" "$build/launcher/kvx-launcher"
for t in kvx-demo-repo kvx-serve kvx-reg msiexec.exe; do ln -s "$tools/$t" "$build/tools/$t"; done

demo() {
  : >"$tmp/last"
  env -i HOME="$tmp/home" PATH=/usr/bin:/bin LANG=C.UTF-8 LANGUAGE=en \
    bash "$root/tools/run-demo" "$build" "$@" >"$tmp/last" 2>&1
  cat "$tmp/last" >>"$tmp/output"
}
fail() {
  echo "FAILED: $*" >&2
  cat "$tmp/output" >&2
  exit 1
}
entry() {
  KVX_PLATFORM_ROOT=$build/demo/platform "$tools/kvx-reg" get HKCU \
    'Software\Microsoft\Windows\CurrentVersion\Uninstall\{6F1C8E42-5B0D-4C57-9E2A-3D7B1A9C4E10}' "$1"
}
folder=$build/demo/xdg/data/Programs/KVX\ Demo\ Tasks

demo --install demo-tasks || fail "--install demo-tasks"
grep -q "(exit code 0)" "$tmp/last" || fail "--install demo-tasks did not end with 0"
[[ -f $folder/tasks.txt ]] || fail "the package's file is not in $folder"
[[ $(entry DisplayName) == "KVX Demo Tasks" ]] || fail "no Installed apps entry"
[[ $(entry DisplayVersion) == 1.0.0 && $(entry Publisher) == Tarnwick ]] || fail "wrong version or publisher"
[[ $(entry InstallLocation) == "$folder" ]] || fail "InstallLocation is $(entry InstallLocation)"
[[ $(entry UninstallString) == 'MsiExec.exe /X{6F1C8E42-5B0D-4C57-9E2A-3D7B1A9C4E10}' ]] ||
  fail "UninstallString is $(entry UninstallString)"

demo --list || fail "--list"
grep -Eq "^demo-tasks +1\.0\.0 .*Programs/KVX Demo Tasks" "$tmp/last" || fail "--list does not show demo-tasks"

demo --uninstall demo-tasks --quiet || fail "--uninstall demo-tasks"
grep -q "(exit code 0)" "$tmp/last" || fail "--uninstall demo-tasks did not end with 0"
[[ ! -e $folder ]] || fail "$folder is still there"
if entry DisplayName >/dev/null 2>&1; then fail "the entry is still there"; fi
demo --list || fail "--list after uninstalling"
if grep -q "^demo-tasks" "$tmp/last"; then fail "--list still shows demo-tasks"; fi
echo "demo-tasks installed and uninstalled through the demo's msiexec.exe"
