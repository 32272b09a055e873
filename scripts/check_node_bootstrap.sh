#!/usr/bin/env bash
# Checks that ensure_node (lib.sh) gives the interface's build a usable
# Node.js on a fresh Debian 12: with no node on PATH at all, and with Debian's
# own Node.js 18 first on PATH, the pinned Node.js and npm must be the ones
# found afterwards; a recent enough node already on PATH must be kept. The
# pinned Node.js is downloaded at most once and reused from its folder.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/corvane-node-check.XXXXXX")"
# shellcheck disable=SC2064
add_exit_trap "rm -rf '$work'"

# Every command of the system folders except Node.js and its tools, so a PATH
# made of this folder alone has no node at all.
without_node="$work/without-node"
mkdir "$without_node"
for dir in /usr/local/sbin /usr/local/bin /usr/sbin /usr/bin /sbin /bin; do
  [[ -d "$dir" ]] || continue
  for tool in "$dir"/*; do
    name="${tool##*/}"
    case "$name" in
      node | nodejs | npm | npx | corepack) continue ;;
    esac
    [[ -e "$without_node/$name" ]] || ln -s "$tool" "$without_node/$name"
  done
done

# fake_tool DIR NAME OUTPUT: a command that prints OUTPUT whatever it is asked.
fake_tool() {
  printf '#!/bin/sh\necho %s\n' "$3" >"$1/$2"
  chmod +x "$1/$2"
}

old_node="$work/debian-node-18"
mkdir "$old_node"
fake_tool "$old_node" node v18.19.0
fake_tool "$old_node" npm 9.2.0
fake_tool "$old_node" npx 9.2.0

recent_node="$work/recent-node"
mkdir "$recent_node"
fake_tool "$recent_node" node v20.19.0
fake_tool "$recent_node" npm 10.8.2
fake_tool "$recent_node" npx 10.8.2

failures=0

# expect_after_ensure_node NAME SEARCH_PATH EXPECTED_NODE EXPECTED_NODE_PATH EXPECTED_NPM
expect_after_ensure_node() {
  local name="$1" search_path="$2" want_node="$3" want_path="$4" want_npm="$5" found
  log "ensure_node: $name"
  found="$(
    export PATH="$search_path"
    hash -r
    ensure_node >&2
    printf '%s %s %s\n' "$(node --version)" "$(command -v node)" "$(npm --version)"
  )" || found="ensure_node failed"
  if [[ "$found" == "$want_node $want_path $want_npm" ]]; then
    echo "ok: $found"
  else
    echo "FAILED: expected \"$want_node $want_path $want_npm\", found \"$found\"" >&2
    failures=$((failures + 1))
  fi
}

pinned="$(pinned_node_dir)/bin/node"
expect_after_ensure_node "no node on PATH" "$without_node" \
  "v$PINNED_NODE_VERSION" "$pinned" "$PINNED_NPM_VERSION"
expect_after_ensure_node "Node.js 18 first on PATH" "$old_node:$without_node" \
  "v$PINNED_NODE_VERSION" "$pinned" "$PINNED_NPM_VERSION"
expect_after_ensure_node "Node.js 20.19 first on PATH is kept" "$recent_node:$without_node" \
  "v20.19.0" "$recent_node/node" "10.8.2"

# A tarball whose digest is not the pinned one is refused and not kept: here
# npm's tarball checked against the digest pinned for Node.js's.
log "fetch_verified: a tarball with another digest"
if fetch_verified "$(registry_tarball npm "$PINNED_NPM_VERSION")" "$PINNED_NODE_INTEGRITY" "$work/refused.tgz" \
  2>"$work/refused.log" || [[ -e "$work/refused.tgz" ]] || ! grep -q "^Refusing" "$work/refused.log"; then
  echo "FAILED: a tarball with another digest was not refused" >&2
  failures=$((failures + 1))
else
  echo "ok: $(cat "$work/refused.log")"
fi

if ((failures)); then
  echo "$failures check(s) of the Node.js bootstrap failed." >&2
  exit 1
fi
printf '\nThe Node.js bootstrap checks passed.\n'
