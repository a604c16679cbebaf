#!/usr/bin/env bash
# Sourced by scripts that report how long each of their steps took.
#
# step TITLE: starts a step, first printing how long the last one took;
# step "" ends the last one.
# fail MESSAGE...: "FAILED: MESSAGE" on standard error, and status 1.
_step_title=""
_step_start=$SECONDS
step() {
  [ -z "$_step_title" ] || echo "-- $_step_title: $((SECONDS - _step_start)) s"
  _step_title="$1"
  _step_start=$SECONDS
  [ -z "$1" ] || echo "== $1"
}
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
