#!/usr/bin/env bash
# Builds the Debian package from the source tree in a temporary folder, checks it as a packager
# would (lintian, desktop-file-validate, appstreamcli), unpacks it into a throw-away root with
# dpkg -x and starts the programs installed there.
# usage: package_test.sh SOURCE_DIR VERSION     (exit 77: a tool is missing, the test is skipped)
set -euo pipefail
src=$1
version=$2
for tool in dpkg-deb dpkg-shlibdeps dpkg-buildflags file objcopy lintian desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (scripts/install-deps.sh)"; exit 77; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/quorlen-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$src/scripts/build-package.sh" "$work/build" "${QUORLEN_PACKAGE_JOBS:-$(nproc)}" >"$work/build.log" 2>&1 ||
  { tail -n 60 "$work/build.log"; fail "the package did not build"; }
arch=$(dpkg --print-architecture)
deb="$work/build/packages/quorlen_${version}_${arch}.deb"
[ -f "$deb" ] || { ls -l "$work/build/packages"; fail "no quorlen_${version}_${arch}.deb"; }
ls "$work/build/packages"

# Dependencies come from dpkg-shlibdeps: the Qt libraries, libssh, ...
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for library in libqt6core6 libqt6widgets6 libssh-4 libc6; do
  [[ $depends == *"$library"* ]] || fail "Depends lacks $library"
done

# A Secret Service for the passwords: recommended, any one of its providers.
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "Recommends: $recommends"
[[ $recommends == "gnome-keyring | "* ]] || fail "Recommends lacks the Secret Service providers"

# lintian: no error and no warning; nor, at any level, the tags of an unpackaged build.
lintian --info --display-level '>=info' --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1 || true
cat "$work/lintian.txt"
grep -E '^[EW]: ' "$work/lintian.txt" && fail "lintian reports errors or warnings"
grep -E ' (shared-library-lacks-version|package-name-doesnt-match-sonames|sharedobject-in-library-directory-missing-soname|no-manual-page|no-copyright-file|binary-without-manpage|custom-library-search-path|unstripped-binary-or-object)( |$)' \
  "$work/lintian.txt" && fail "lintian reports a packaging fault"

root="$work/root"
dpkg -x "$deb" "$root"
libdir=$(find "$root/usr/lib" -type d -name quorlen | head -n 1)
[ -n "$libdir" ] || fail "no private library folder"
for file in usr/bin/quorlen usr/bin/quorlen-table "${libdir#"$root"/}/libApp.so" \
    "${libdir#"$root"/}/libquorlen-table-run.so" "${libdir#"$root"/}/libquorlen-table-server.so" \
    usr/share/applications/io.github.quorlen.Quorlen.desktop \
    usr/share/metainfo/io.github.quorlen.Quorlen.metainfo.xml \
    usr/share/icons/hicolor/scalable/apps/quorlen.svg usr/share/icons/hicolor/256x256/apps/quorlen.png \
    usr/share/man/man1/quorlen.1.gz usr/share/man/man1/quorlen-table.1.gz \
    usr/share/bash-completion/completions/quorlen-table \
    usr/share/doc/quorlen/copyright usr/share/doc/quorlen/changelog.gz; do
  [ -e "$root/$file" ] || fail "not in the package: $file"
done
if find "$root/usr/lib" -maxdepth 2 -name '*.so*' -not -path "$libdir/*" | grep .; then
  fail "a shared object outside the private folder"
fi

desktop-file-validate "$root/usr/share/applications/io.github.quorlen.Quorlen.desktop" ||
  fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/io.github.quorlen.Quorlen.metainfo.xml" ||
  fail "appstreamcli validate"

# The installed programs, from the throw-away root: the libraries and modules through the
# run-path and the module path, not from the build tree.
export ASAN_OPTIONS=detect_leaks=0
unset DISPLAY WAYLAND_DISPLAY
[ "$("$root/usr/bin/quorlen" --version)" = "quorlen $version" ] || fail "quorlen --version"
[ "$("$root/usr/bin/quorlen-table" --version)" = "quorlen-table $version" ] || fail "quorlen-table --version"
out=$("$root/usr/bin/quorlen-table" --run true) || fail "quorlen-table --run true exited with $?"
[ -z "$out" ] || fail "quorlen-table --run true printed: $out"
printf 'NAME SIZE\nquorlen 1\n' >"$work/table.txt"
out=$("$root/usr/bin/quorlen-table" --run --format csv cat "$work/table.txt") ||
  fail "quorlen-table --run cat exited with $?"
[ "$out" = $'NAME,SIZE\r\nquorlen,1\r' ] || fail "quorlen-table --run cat printed: $out"
status=0
err=$("$root/usr/bin/quorlen-table" --run false 2>&1 >/dev/null) || status=$?
[ "$status" -eq 1 ] && [[ $err == "Process failed: "* ]] || fail "quorlen-table --run false: $status, $err"
# --server loads the other module (the SSH and credential-store code) before it looks the name up.
status=0
err=$("$root/usr/bin/quorlen-table" --server nosuch echo 2>&1 >/dev/null) || status=$?
[ "$status" -eq 2 ] && [[ $err == *'no saved server is named "nosuch"'* ]] ||
  fail "quorlen-table --server nosuch: $status, $err"
echo "package checked: $(basename "$deb")"
