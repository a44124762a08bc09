#!/usr/bin/env bash
# Builds the release a second time, from a copy of the source in another folder, into a build
# tree laid out differently, in another time zone, locale and umask, and compares it with the
# first build byte for byte:
#
#   rebuild_and_compare.sh --source <dir> --build <first build> --epoch <release time>
#     --objcopy <objcopy> --python <Debian's python3>
#     --signed-package <package> --signed-version <x.y.z> --signed-helper <linked helper>
#     --signing-cert <the throwaway certificate>
#     <file>...
#
# <file>...: files of the first build (absolute paths) that the rebuild must reproduce at the
# same path within its tree. The signed package, made by the first build with a throwaway
# certificate as a release is, is then compared with the rebuild's unsigned copy of its
# helper (the same path within the rebuild as --signed-helper within the first build) the way
# a signed release is compared: packaging/windows/compare_release.cmake.
# The rebuild is removed when everything matches and kept, to look into, when not.
set -euo pipefail

while [ $# -gt 0 ]; do
  case $1 in
    --source) source_dir=$2 ;;
    --build) first_build=$2 ;;
    --epoch) epoch=$2 ;;
    --objcopy) objcopy=$2 ;;
    --python) python=$2 ;;
    --signed-package) signed_package=$2 ;;
    --signed-version) signed_version=$2 ;;
    --signed-helper) signed_helper=$2 ;;
    --signing-cert) signing_cert=$2 ;;
    *) break ;;
  esac
  shift 2
done
files=("$@")

work=$(mktemp -d "${TMPDIR:-/tmp}/tovra-rebuild.XXXXXX")
copy=$work/elsewhere/tovra
rebuild=$work/rebuild
trap '[ $? -eq 0 ] || echo "FAILED; the rebuild is kept in $work"' EXIT

# A copy of the source as the first build saw it: the files git knows or would add, with
# their edits, and no git history.
copy_source() {
  mkdir -p "$copy"
  git -c safe.directory="$source_dir" -C "$source_dir" ls-files -z --cached --others --exclude-standard \
    | while IFS= read -r -d '' file; do
        if [ -e "$source_dir/$file" ]; then printf '%s\0' "$file"; fi
      done \
    | tar -C "$source_dir" --null -T - -cf - | tar -C "$copy" -xf -
}

# Environments unlike the first build's.
other_time_zone() { [ "${TZ:-UTC}" = "XYZ-14" ] && echo "UTC0" || echo "XYZ-14"; }
other_locale() { case "${LC_ALL:-${LANG:-C}}" in C.UTF-8) echo POSIX ;; *) echo C.UTF-8 ;; esac; }
other_umask() { [ "$(umask)" = "0077" ] && echo 0022 || echo 0077; }

# nghttp2's source package as the first build fetched it: inputs only, so that the rebuild
# needs no network; nghttp2 itself is built again, at the rebuild's paths.
reuse_nghttp2_source() {
  mkdir -p "$rebuild/_deps/nghttp2"
  cp "$first_build"/_deps/nghttp2/nghttp2_*.dsc "$first_build"/_deps/nghttp2/nghttp2_*.tar.* \
    "$rebuild/_deps/nghttp2/"
}

# Where two packages differ: summary information, tables, or streams (the cabinet).
explain_package_difference() {
  local first=$1 second=$2 table stream
  diff <(msiinfo suminfo "$first") <(msiinfo suminfo "$second") | sed 's/^/  summary: /' || true
  for table in $(msiinfo tables "$first"); do
    diff <(msiinfo export "$first" "$table") <(msiinfo export "$second" "$table") >/dev/null \
      || echo "  table $table differs"
  done
  for stream in $(msiinfo streams "$first"); do
    cmp -s <(msiinfo extract "$first" "$stream") <(msiinfo extract "$second" "$stream") \
      || echo "  stream $stream differs"
  done
}

report_difference() {
  local first=$1 second=$2
  echo "DIFFERS: ${first#"$first_build"/}"
  echo "  first build: $(sha256sum < "$first" | cut -d' ' -f1) $first"
  echo "  rebuild:     $(sha256sum < "$second" | cut -d' ' -f1) $second"
  echo "  $(cmp "$first" "$second" || true); bytes that differ: $(cmp -l "$first" "$second" 2>/dev/null | wc -l)"
  case $first in
    *.msi) explain_package_difference "$first" "$second" ;;
    *.exe | *.debug) timeout 300 diffoscope --text - "$first" "$second" 2>&1 | head -100 || true ;;
    *) diff "$first" "$second" || true ;;
  esac
}

copy_source

echo "=== a source tree without git history and without SOURCE_DATE_EPOCH is refused"
if env -u SOURCE_DATE_EPOCH cmake --preset windows -S "$copy" -B "$work/refused" > "$work/refused.log" 2>&1; then
  echo "FAILED: configured without knowing the release's time"
  exit 1
fi
# CMake wraps the message's lines.
tr -s ' \n' ' ' < "$work/refused.log" | grep -q "no git history .* set SOURCE_DATE_EPOCH" \
  || { cat "$work/refused.log"; exit 1; }

reuse_nghttp2_source
time_zone=$(other_time_zone) locale=$(other_locale) mask=$(other_umask)
echo "=== rebuilding in $rebuild: TZ=$time_zone LC_ALL=$locale umask $mask SOURCE_DATE_EPOCH=$epoch"
started=$SECONDS
(
  umask "$mask"
  export TZ=$time_zone LC_ALL=$locale SOURCE_DATE_EPOCH=$epoch
  cmake --preset windows -S "$copy" -B "$rebuild" > "$work/configure.log"
  cmake --build "$rebuild" --target msi "$(basename "$signed_helper" .exe)" -j 2 > "$work/build.log"
) || { tail -40 "$work/build.log" "$work/configure.log" 2>/dev/null; exit 1; }
echo "rebuilt in $((SECONDS - started)) s"

differences=0
for first in "${files[@]}"; do
  second=$rebuild/${first#"$first_build"/}
  if cmp -s "$first" "$second"; then
    echo "identical: $(sha256sum < "$first" | cut -d' ' -f1) ${first#"$first_build"/}"
  else
    report_difference "$first" "$second"
    differences=$((differences + 1))
  fi
done

echo "=== the signed package against the rebuild's unsigned helper"
cmake -DRELEASE="$signed_package" -DHELPER="$rebuild/${signed_helper#"$first_build"/}" \
  -DVERSION="$signed_version" -DWORK_DIR="$work/compare" -DSOURCE_DATE_EPOCH="$epoch" \
  -DOBJCOPY="$objcopy" -DPYTHON="$python" -DCA_FILE="$signing_cert" \
  -P "$source_dir/packaging/windows/compare_release.cmake" || differences=$((differences + 1))

if [ "$differences" -gt 0 ]; then
  echo "$differences difference(s)"
  exit 1
fi
rm -rf "$work"
