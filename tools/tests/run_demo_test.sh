#!/usr/bin/env bash
# A run of the demo (tools/run-demo, behind `make run`) with a home folder of
# its own leaves nothing outside the build folder: self-install's menu
# entry, desktop shortcut, icons and the demo app's install all land below
# BUILD/demo, and the home folder stays empty.
#
#   run_demo_test.sh SOURCE_DIR LAUNCHER TOOLS_DIR
set -euo pipefail
root=$1 launcher=$2 tools=$3

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# A build folder of its own (links to the real programs), so the test never
# touches the demo folder of the real one.
build=$tmp/build
mkdir -p "$tmp/home" "$build/launcher" "$build/tools"
ln -s "$launcher" "$build/launcher/kvx-launcher"
for t in kvx-demo-repo kvx-serve kvx-reg; do ln -s "$tools/$t" "$build/tools/$t"; done

demo() {
  env -i HOME="$tmp/home" PATH=/usr/bin:/bin LANG=C.UTF-8 LANGUAGE=en \
    bash "$root/tools/run-demo" "$build" "$@" >>"$tmp/output" 2>&1
}
fail() {
  echo "FAILED: $*" >&2
  cat "$tmp/output" >&2
  exit 1
}

demo --self-install || fail "--self-install"
demo --install demo-notes || fail "--install demo-notes"
grep -q "(exit code 0)" "$tmp/output" || fail "a command did not end with 0"

# Every folder the launcher may write is named below BUILD/demo.
for v in KVX_LAUNCHER_HOME KVX_PLATFORM_ROOT XDG_DATA_HOME XDG_CONFIG_HOME XDG_STATE_HOME \
  XDG_CACHE_HOME XDG_DESKTOP_DIR XDG_DOWNLOAD_DIR XDG_DOCUMENTS_DIR XDG_MUSIC_DIR \
  XDG_PICTURES_DIR XDG_VIDEOS_DIR XDG_TEMPLATES_DIR XDG_PUBLICSHARE_DIR; do
  value=$(env -i bash -c ". '$build/demo/env.sh' && printf '%s' \"\${$v:-}\"")
  [[ $value == "$build/demo/"* ]] || fail "$v is '$value', not below $build/demo"
done

xdg=$build/demo/xdg
for f in "$xdg/data/applications/Tarnwick/KVX Launcher.desktop" "$xdg/desktop/KVX Launcher.desktop" \
  "$xdg/data/icons/hicolor/256x256/apps/kvx-launcher.png" "$build/demo/home/KVX Launcher/kvx-launcher"; do
  [[ -e $f ]] || fail "$f was not written"
done

left=$(find "$tmp/home" -mindepth 1)
[[ -z $left ]] || fail "the demo wrote into the home folder: $left"
echo "the demo stayed in $build"
